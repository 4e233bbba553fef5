// lorrel: decodes a CSI capture file.
#include <unistd.h>

#include <cstdio>

#include "decoder.h"

int main(int argc, char** argv) {
  // Output to a file or pipe goes out in large blocks; a terminal stays line-buffered.
  static char out_buffer[1 << 18];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  return csi_main_decoder(argc, argv);
}
