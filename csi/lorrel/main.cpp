// lorrel: decodes a CSI capture file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decoder.h"

int main(int argc, char** argv) {
  // Output to a file or pipe goes out in large blocks; a terminal stays line-buffered.
  static char out_buffer[1 << 18];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  int status = csi_main_decoder(argc, argv);
  // The printout is an output too: a failed write of it fails the run.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lorrel: ***Error, the printout could not be written to standard output: %s!\n",
                 std::strerror(errno ? errno : EIO));
    if (status == 0) status = kCsiDecoderWriteFailed;
  }
  return status;
}
