// .npy output written while the capture is read. Each array of each group
// goes to its own temporary file a chunk at a time, from the group's reused
// buffers (the core's group_sink); the header's shape is written last, into
// room of fixed size at the start of the file. Memory therefore stays bounded
// by the number of groups, not the length of the capture. At most
// kNpyOpenFiles files are open at once (the least recently written is closed
// first), so any number of groups can be written. The files are the same,
// byte for byte, as those write_npy makes from groups kept in memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "export_core.h"
#include "writers.h"

namespace csi_export {

// Bytes an array of a group holds before it is written out: small enough for
// the buffer to stay in the cache between decoding and writing.
inline constexpr std::size_t kNpyChunkBytes = 256 * 1024;

// Files kept open between chunks.
inline constexpr std::size_t kNpyOpenFiles = 16;

// Writes start and end on multiples of this (the page size here): a write
// that begins inside a page costs the file system more. The bytes of a file's
// last, partial block wait in its carry.
inline constexpr std::size_t kNpyWriteAlign = 4096;

struct npy_stream {
  // One array's temporary file.
  struct array_file {
    std::string name;  // array name inside its group
    dtype type;
    std::vector<std::size_t> shape;  // the first axis (records) is filled in at the end
    std::string temp_path;
    std::size_t header_bytes = 0;  // the same for every record count
    std::uint64_t end = 0;         // bytes of the file so far, header included
    std::uint64_t written = 0;     // of them, in the file (a multiple of kNpyWriteAlign)
    std::string carry;             // the rest, from `written` to `end`
    int fd = -1;                   // while open
    std::uint64_t last_write = 0;  // when it was last written (a count of writes)
  };
  // A group's files: csi, subcarrier, then amplitude and phase when asked
  // for, then the metadata arrays in their fixed order.
  struct group_files {
    std::vector<array_file> arrays;
    std::size_t amplitude = 0, phase = 0;  // positions, 0 when not written
    std::size_t metadata = 0;              // position of the first metadata array
  };

  std::string folder;  // ends in '/'
  derived_options derived;
  bool made_folder = false;
  staging stage;
  std::vector<group_files> groups;  // by group id; empty until its first chunk
  std::vector<float> scratch;       // amplitude or phase of one chunk
  std::vector<array_file*> open;    // files with an fd, at most kNpyOpenFiles
  std::uint64_t writes = 0;
  std::string error;  // why it failed

  npy_stream() = default;
  npy_stream(const npy_stream&) = delete;
  npy_stream& operator=(const npy_stream&) = delete;
  ~npy_stream();
};

// Makes the output folder if needed. False with `error` set.
bool npy_stream_open(npy_stream& stream, const std::string& out, const derived_options& derived, std::string& error);

// The sink to put into export_state::sink before reading.
group_sink npy_stream_sink(npy_stream& stream, std::size_t chunk_bytes = kNpyChunkBytes);

// After reading: writes what the groups still hold, the final headers, and
// renames every file into place. False with `error` set; nothing is then left
// under a final name (npy_stream_abandon has run).
bool npy_stream_finish(npy_stream& stream, export_state& state, std::string& error);

// Removes the temporary files, and the folder when this export made it.
void npy_stream_abandon(npy_stream& stream);

}  // namespace csi_export
