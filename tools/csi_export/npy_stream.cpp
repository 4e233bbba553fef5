// Streaming .npy writer: a group's files are made at its first chunk, every
// chunk is appended with pwrite (through a small set of open files), and the
// headers get their record counts when the capture has ended.
#include "npy_stream.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <complex>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "vorn/csi_arrays.h"

namespace csi_export {
namespace {

named_array described(const npy_stream::array_file& f, std::size_t records) {
  std::vector<std::size_t> shape = f.shape;
  shape.front() = records;
  return {f.name, f.type, std::move(shape), nullptr};
}

std::size_t row_bytes(const npy_stream::array_file& f) {
  std::size_t n = dtype_size(f.type);
  for (std::size_t i = 1; i < f.shape.size(); ++i) n *= f.shape[i];
  return n;
}

// Writes the pieces one after the other from `offset`, whatever the number
// of calls it takes.
bool write_all_at(int fd, std::span<iovec> pieces, std::uint64_t offset) {
  while (!pieces.empty()) {
    if (pieces.front().iov_len == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    const ssize_t n = pwritev(fd, pieces.data(), static_cast<int>(pieces.size()), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    offset += static_cast<std::uint64_t>(n);
    for (std::size_t done = static_cast<std::size_t>(n); done > 0;) {
      const std::size_t step = std::min(done, pieces.front().iov_len);
      pieces.front().iov_base = static_cast<std::uint8_t*>(pieces.front().iov_base) + step;
      pieces.front().iov_len -= step;
      done -= step;
      if (pieces.front().iov_len == 0) pieces = pieces.subspan(1);
    }
  }
  return true;
}

// Closes the file's fd; a failure is a failed write (kept in s.error unless
// an earlier one is).
bool close_file(npy_stream& s, npy_stream::array_file& f) {
  const int fd = f.fd;
  f.fd = -1;
  if (close(fd) == 0) return true;
  if (s.error.empty()) s.error = system_error("cannot write", f.temp_path);
  return false;
}

bool close_all(npy_stream& s) {
  bool ok = true;
  for (npy_stream::array_file* f : s.open) ok = close_file(s, *f) && ok;
  s.open.clear();
  return ok;
}

// The file's fd, opening it when needed; the least recently written file is
// closed first when kNpyOpenFiles are open. -1 with s.error set.
int fd_of(npy_stream& s, npy_stream::array_file& f) {
  f.last_write = ++s.writes;
  if (f.fd >= 0) return f.fd;
  if (s.open.size() >= kNpyOpenFiles) {
    const auto oldest = std::min_element(s.open.begin(), s.open.end(),
                                         [](const auto* a, const auto* b) { return a->last_write < b->last_write; });
    npy_stream::array_file& closing = **oldest;
    s.open.erase(oldest);
    if (!close_file(s, closing)) return -1;
  }
  f.fd = open(f.temp_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (f.fd < 0) {
    s.error = system_error("cannot open", f.temp_path);
    return -1;
  }
  s.open.push_back(&f);
  return f.fd;
}

// Writes the pieces at `offset` of the file.
bool write_at(npy_stream& s, npy_stream::array_file& f, std::span<iovec> pieces, std::uint64_t offset) {
  const int fd = fd_of(s, f);
  if (fd < 0) return false;
  if (write_all_at(fd, pieces, offset)) return true;
  s.error = system_error("cannot write", f.temp_path);
  return false;
}

// Appends the bytes: the carry and the new bytes up to the last whole block
// go to the file in one write, the rest becomes the carry.
bool append(npy_stream& s, npy_stream::array_file& f, const void* data, std::size_t size) {
  if (size == 0) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint64_t end = f.end + size;
  const std::uint64_t aligned = end - end % kNpyWriteAlign;
  if (aligned > f.written) {
    const std::size_t taken = static_cast<std::size_t>(aligned - f.written) - f.carry.size();
    iovec pieces[] = {{f.carry.data(), f.carry.size()}, {const_cast<std::uint8_t*>(bytes), taken}};
    if (!write_at(s, f, pieces, f.written)) return false;
    f.written = aligned;
    f.carry.assign(reinterpret_cast<const char*>(bytes + taken), size - taken);
  } else {
    f.carry.append(reinterpret_cast<const char*>(bytes), size);
  }
  f.end = end;
  return true;
}

// Writes the carry: the file then holds all its bytes.
bool write_carry(npy_stream& s, npy_stream::array_file& f) {
  iovec piece{f.carry.data(), f.carry.size()};
  if (!write_at(s, f, {&piece, 1}, f.written)) return false;
  f.written = f.end;
  f.carry.clear();
  return true;
}

// Makes the temporary file of one array, its first bytes a placeholder
// header for no records, which is exactly as long as the final one (the
// record count is the only part that changes, and the 64-byte padding absorbs
// any number of digits a count can have). The subcarrier array is complete
// from the start.
bool create_file(npy_stream& s, const group& g, npy_stream::array_file& f) {
  f.carry = npy_header(described(f, 0));
  f.header_bytes = f.carry.size();
  if (npy_header(described(f, std::numeric_limits<std::size_t>::max())).size() != f.header_bytes) {
    s.error = "the .npy header of " + g.name + "_" + f.name + " would not keep its size";
    return false;
  }
  f.temp_path = s.stage.add(s.folder + g.name + "_" + f.name + ".npy", s.error);
  if (f.temp_path.empty()) return false;
  if (f.name == "subcarrier")
    f.carry =
        npy_header(described(f, f.shape.front())) +
        std::string(reinterpret_cast<const char*>(g.subcarrier.data()), g.subcarrier.size() * sizeof(std::int16_t));
  f.end = f.carry.size();
  return true;
}

npy_stream::array_file planned(const char* name, dtype type, std::vector<std::size_t> shape) {
  npy_stream::array_file f{};
  f.name = name;
  f.type = type;
  f.shape = std::move(shape);
  return f;
}

bool create_group_files(npy_stream& s, const group& g, npy_stream::group_files& files) {
  const std::vector<std::size_t> coefficients{0, g.shape.n_sts, g.shape.n_rx, g.subcarrier.size()};
  files.arrays.push_back(planned("csi", dtype::c8, coefficients));
  files.arrays.push_back(planned("subcarrier", dtype::i2, {g.subcarrier.size()}));
  if (s.derived.amplitude) {
    files.amplitude = files.arrays.size();
    files.arrays.push_back(planned("amplitude", dtype::f4, coefficients));
  }
  if (s.derived.phase || s.derived.unwrap) {
    files.phase = files.arrays.size();
    files.arrays.push_back(planned("phase", dtype::f4, coefficients));
  }
  files.metadata = files.arrays.size();
  for (const metadata_array& m : metadata_arrays()) {
    std::vector<std::size_t> shape{0};
    if (m.per_record > 1) shape.push_back(m.per_record);
    files.arrays.push_back(planned(m.name, m.type, std::move(shape)));
  }
  for (npy_stream::array_file& f : files.arrays)
    if (!create_file(s, g, f)) return false;
  return true;
}

npy_stream::group_files* files_of(npy_stream& s, const group& g) {
  if (s.groups.size() <= g.id) s.groups.resize(g.id + 1);
  npy_stream::group_files& files = s.groups[g.id];
  if (files.arrays.empty() && !create_group_files(s, g, files)) {
    files = {};
    return nullptr;
  }
  return &files;
}

bool drain_coefficients(npy_stream& s, const group& g, npy_stream::group_files& files) {
  const std::span<const std::complex<float>> csi(g.csi.data, g.csi.size);
  if (!append(s, files.arrays[0], csi.data(), csi.size_bytes())) return false;
  if (!files.amplitude && !files.phase) return true;
  try {
    s.scratch.resize(csi.size());
  } catch (const std::bad_alloc&) {
    s.error = "out of memory for amplitude or phase";
    return false;
  }
  const std::span<float> out(s.scratch.data(), csi.size());
  if (files.amplitude) {
    vorn_csi_amplitude(csi, out);
    if (!append(s, files.arrays[files.amplitude], out.data(), out.size_bytes())) return false;
  }
  if (files.phase) {
    vorn_csi_phase(csi, out);
    // The chunk holds whole records, so every run of subcarriers is whole.
    if (s.derived.unwrap && !g.subcarrier.empty())
      vorn_csi_phase_unwrap(out, static_cast<std::uint16_t>(g.subcarrier.size()));
    if (!append(s, files.arrays[files.phase], out.data(), out.size_bytes())) return false;
  }
  return true;
}

bool drain_metadata(npy_stream& s, const group& g, npy_stream::group_files& files) {
  const std::size_t rows = g.record.size;  // every metadata array holds the same records
  const std::span<const metadata_array> table = metadata_arrays();
  for (std::size_t i = 0; i < table.size(); ++i) {
    npy_stream::array_file& f = files.arrays[files.metadata + i];
    if (!append(s, f, table[i].data(g), rows * row_bytes(f))) return false;
  }
  return true;
}

bool drain(void* user, const group& g, bool coefficients) {
  npy_stream& s = *static_cast<npy_stream*>(user);
  npy_stream::group_files* files = files_of(s, g);
  if (!files) return false;
  return coefficients ? drain_coefficients(s, g, *files) : drain_metadata(s, g, *files);
}

// Completes every file of the group: its carry, then the final header in
// place of the placeholder, after checking that it holds exactly the group's
// records.
bool complete_files(npy_stream& s, const group& g, npy_stream::group_files& files) {
  for (npy_stream::array_file& f : files.arrays) {
    if (f.name == "subcarrier") {
      if (!write_carry(s, f)) return false;
      continue;
    }
    if (f.end != f.header_bytes + g.records * row_bytes(f)) {
      s.error = "'" + f.temp_path + "' does not hold the " + std::to_string(g.records) + " records of its group";
      return false;
    }
    std::string header = npy_header(described(f, g.records));
    if (f.written == 0) {  // the placeholder is still in the carry
      f.carry.replace(0, header.size(), header);
      if (!write_carry(s, f)) return false;
      continue;
    }
    iovec piece{header.data(), header.size()};
    if (!write_carry(s, f) || !write_at(s, f, {&piece, 1}, 0)) return false;
  }
  return true;
}

}  // namespace

bool npy_stream_open(npy_stream& stream, const std::string& out, const derived_options& derived, std::string& error) {
  if (out.empty()) {
    error = "no output folder given";
    return false;
  }
  if (!make_output_folder(out, stream.made_folder, error)) return false;
  stream.folder = out.back() == '/' ? out : out + '/';
  stream.derived = derived;
  return true;
}

group_sink npy_stream_sink(npy_stream& stream, std::size_t chunk_bytes) { return {drain, &stream, chunk_bytes}; }

bool npy_stream_finish(npy_stream& stream, export_state& state, std::string& error) {
  for (group& g : state.groups) {
    npy_stream::group_files* files = nullptr;
    if (!export_drain(state, g) || !(files = files_of(stream, g)) || !complete_files(stream, g, *files)) {
      error = stream.error;
      npy_stream_abandon(stream);
      return false;
    }
  }
  if (!close_all(stream)) {
    error = stream.error;
    npy_stream_abandon(stream);
    return false;
  }
  if (!stream.stage.commit(error)) {
    npy_stream_abandon(stream);
    return false;
  }
  return true;
}

void npy_stream_abandon(npy_stream& stream) {
  for (npy_stream::array_file* f : stream.open) {
    close(f->fd);
    f->fd = -1;
  }
  stream.open.clear();
  stream.stage.discard();
  if (stream.made_folder) rmdir(stream.folder.c_str());
  stream.made_folder = false;
}

npy_stream::~npy_stream() {
  for (array_file* f : open) close(f->fd);
}

}  // namespace csi_export
