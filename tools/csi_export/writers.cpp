// Format selection, staging of temporary files, and the .npy, .npz and CSV
// writers (the formats are simple enough to write directly; HDF5 and MAT go
// through their Debian libraries in their own files).
#include "writers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace csi_export {
namespace {

// Compares the last strlen(suffix) characters after lowering them, so it matches in any case only
// when `suffix` itself is written in lower case, as every suffix passed here is.
bool ends_with(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
  return true;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Buffered writing to one temporary file; the first failure is kept.
struct file_writer {
  // Null until open succeeds and again after close; the destructor closes whatever is still open.
  std::FILE* file = nullptr;
  std::string path;
  bool failed = false;
  // errno from the first failed fwrite, kept because later calls may change errno before the
  // message is built.
  int saved_errno = 0;

  bool open(const std::string& p, std::string& error) {
    path = p;
    file = std::fopen(p.c_str(), "wb");
    if (!file) {
      error = system_error("cannot open", p);
      return false;
    }
    // A 1 MiB buffer, so the many short CSV lines and header pieces reach the kernel in large
    // writes.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    return true;
  }
  void write(const void* data, std::size_t size) {
    // Once a write has failed, later writes do nothing; close reports that first failure.
    if (failed || size == 0) return;
    if (std::fwrite(data, 1, size, file) != size) {
      failed = true;
      saved_errno = errno;
    }
  }
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Closes the file; false with `error` set when any write or the close failed.
  bool close(std::string& error) {
    if (!file) return false;
    // fclose flushes the buffer, so a full disk often shows up only here; its errno counts only
    // when no earlier write already failed.
    const bool close_failed = std::fclose(file) != 0;
    if (close_failed && !failed) saved_errno = errno;
    file = nullptr;
    if (failed || close_failed) {
      // system_error reads errno, so the saved cause is put back just before the message is built.
      errno = saved_errno;
      error = system_error("cannot write", path);
      return false;
    }
    return true;
  }
  ~file_writer() {
    if (file) std::fclose(file);
  }
};

// Indexed by the dtype's enumerator value, so its order must follow dtype's: '<' is little-endian,
// and '|' marks one-byte types, which have no byte order.
constexpr const char* DESCR[] = {"<c8", "<f4", "|i1", "|u1", "<i2", "<u2", "<i4", "<u4", "<u8"};

// Every array of every group, in order, with derived arrays kept alive.
struct all_arrays {
  // Each array keeps a pointer to its group for flat_name; the pointers are valid only while
  // `groups` is.
  std::vector<std::pair<const group*, named_array>> arrays;
  // Shared by all groups, so the data of every derived array stays alive until the last one is
  // written.
  std::vector<std::vector<float>> storage;
};

bool collect_arrays(const std::vector<group>& groups, const derived_options& derived, all_arrays& all,
                    std::string& error) {
  for (const group& g : groups) {
    std::vector<named_array> arrays;
    if (!group_arrays(g, derived, arrays, all.storage)) {
      error = "out of memory for amplitude or phase";
      return false;
    }
    for (named_array& a : arrays) all.arrays.emplace_back(&g, std::move(a));
  }
  return true;
}

// --- .npz: a zip archive of .npy members, stored without compression ---

void put16(std::string& out, std::uint32_t v) {
  // Low byte first, as zip and the .npy header length both require.
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct zip_member {
  std::string name;
  // CRC-32 of the member's whole content: the .npy header followed by the array bytes.
  std::uint32_t crc;
  std::uint32_t size;
  // Offset of the member's local header from the start of the archive, as the central directory
  // needs it.
  std::uint32_t offset;
};

constexpr std::uint32_t kZipDosDate = 0x0021;  // 1980-01-01: the archive carries no time of its own

std::string zip_local_header(const zip_member& m) {
  std::string h;
  put32(h, 0x04034B50);
  put16(h, 20);  // version needed
  put16(h, 0);   // flags
  put16(h, 0);   // stored
  put16(h, 0);   // time
  put16(h, kZipDosDate);
  put32(h, m.crc);
  // Compressed and uncompressed sizes are both `size`, since method 0 stores the data as is.
  put32(h, m.size);
  put32(h, m.size);
  put16(h, static_cast<std::uint32_t>(m.name.size()));
  put16(h, 0);
  return h + m.name;
}

std::string zip_central_entry(const zip_member& m) {
  std::string h;
  put32(h, 0x02014B50);
  put16(h, 20);  // made by
  put16(h, 20);  // needed
  put16(h, 0);
  put16(h, 0);
  put16(h, 0);
  put16(h, kZipDosDate);
  put32(h, m.crc);
  put32(h, m.size);
  put32(h, m.size);
  put16(h, static_cast<std::uint32_t>(m.name.size()));
  put16(h, 0);  // extra
  put16(h, 0);  // comment
  put16(h, 0);  // disk
  put16(h, 0);  // internal attributes
  put32(h, 0);  // external attributes
  put32(h, m.offset);
  return h + m.name;
}

std::uint32_t crc_of(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    // zlib's crc32 takes a uInt length, so larger buffers are fed in chunks of 1 GiB, each chunk
    // continuing the running CRC.
    const uInt n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

// --- CSV ---

template <typename T>
void put_number(std::string& line, T value) {
  char text[32];
  // With no precision given, floats print in the shortest form that reads back to the same value;
  // if formatting fails, nothing is appended.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  line.append(text, ec == std::errc{} ? end : text);
}

std::string csv_path(const std::string& out, const group& g) {
  // "run.csv" with group "g" gives "run_g.csv"; a name without the suffix, such as "run", gives
  // "run_g.csv" too, and "RUN.CSV" gives "RUN_g.csv".
  const std::string stem = ends_with(out, ".csv") ? out.substr(0, out.size() - 4) : out;
  return stem + "_" + g.name + ".csv";
}

void csv_value_columns(std::string& header, const group& g, const char* prefix) {
  // Stream, then receive antenna, then subcarrier, matching the order of the values in one
  // record's csi row; a column reads e.g. "re_s0_r1_sc-28".
  for (int s = 0; s < g.shape.n_sts; ++s)
    for (int r = 0; r < g.shape.n_rx; ++r)
      for (std::int16_t sc : g.subcarrier) {
        header += ',';
        header += prefix;
        header += "_s" + std::to_string(s) + "_r" + std::to_string(r) + "_sc" + std::to_string(sc);
      }
}

bool write_csv_group(const group& g, const derived_options& derived, const std::string& path, std::string& error) {
  std::vector<named_array> arrays;
  std::vector<std::vector<float>> storage;
  if (!group_arrays(g, derived, arrays, storage)) {
    error = "out of memory for amplitude or phase";
    return false;
  }
  const float* amplitude = nullptr;
  const float* phase = nullptr;
  // The derived arrays are found by name; each is absent unless `derived` asked for it, and then
  // neither its columns nor its values are written.
  for (const named_array& a : arrays) {
    if (a.name == "amplitude") amplitude = static_cast<const float*>(a.data);
    if (a.name == "phase") phase = static_cast<const float*>(a.data);
  }
  file_writer w;
  if (!w.open(path, error)) return false;
  std::string line =
      "record,rx_time,global_id,rssi,rssi_ant0,rssi_ant1,rssi_ant2,rssi_ant3,noise,error,format,bandwidth,"
      "channel,rate,frame_control,checksum";
  csv_value_columns(line, g, "re");
  csv_value_columns(line, g, "im");
  if (amplitude) csv_value_columns(line, g, "amplitude");
  if (phase) csv_value_columns(line, g, "phase");
  line += '\n';
  w.write(line);
  const std::size_t width = g.values_per_record();
  // Stops formatting rows once a write has failed; close then turns the failure into the error.
  for (std::size_t i = 0; i < g.records && !w.failed; ++i) {
    line.clear();
    put_number(line, g.record.data[i]);
    line += ',';
    put_number(line, g.rx_time.data[i]);
    line += ',';
    put_number(line, g.global_id.data[i]);
    line += ',';
    // Widened to int so each value prints as a number.
    put_number(line, int{g.rssi.data[i]});
    for (int a = 0; a < 4; ++a) {
      line += ',';
      put_number(line, int{g.rssi_ant.data[i * 4 + a]});
    }
    line += ',';
    put_number(line, int{g.noise.data[i]});
    for (unsigned v : {unsigned{g.error.data[i]}, unsigned{g.format.data[i]}, unsigned{g.bandwidth.data[i]},
                       unsigned{g.channel.data[i]}, unsigned{g.rate.data[i]}, unsigned{g.frame_control.data[i]},
                       unsigned{g.checksum.data[i]}}) {
      line += ',';
      put_number(line, v);
    }
    // Each record holds `width` values, so record i's row starts at i * width in csi and in the
    // amplitude and phase arrays alike.
    const std::complex<float>* row = g.csi.data + i * width;
    for (std::size_t k = 0; k < width; ++k) {
      line += ',';
      put_number(line, row[k].real());
    }
    for (std::size_t k = 0; k < width; ++k) {
      line += ',';
      put_number(line, row[k].imag());
    }
    for (const float* extra : {amplitude, phase}) {
      if (!extra) continue;
      for (std::size_t k = 0; k < width; ++k) {
        line += ',';
        put_number(line, extra[i * width + k]);
      }
    }
    line += '\n';
    w.write(line);
  }
  return w.close(error);
}

}  // namespace

bool format_from_name(const std::string& name, output_format& format) {
  struct suffix_format {
    const char* suffix;
    output_format format;
  };
  constexpr suffix_format kSuffixes[] = {
      {".npz", output_format::npz}, {".h5", output_format::hdf5}, {".hdf5", output_format::hdf5},
      {".mat", output_format::mat}, {".csv", output_format::csv},
  };
  // Suffixes are tried before the directory test, so an existing folder named "x.h5" still means
  // HDF5.
  for (const suffix_format& s : kSuffixes)
    if (ends_with(name, s.suffix)) {
      format = s.format;
      return true;
    }
  // A trailing '/' means .npy even when the folder does not exist yet; write_npy creates it.
  if (!name.empty() && (name.back() == '/' || is_directory(name))) {
    format = output_format::npy;
    return true;
  }
  return false;
}

const char* format_name(output_format format) {
  constexpr const char* NAMES[] = {"npy", "npz", "hdf5", "mat", "csv"};
  // Indexed by the enumerator, so NAMES must keep output_format's order; format_from_text walks
  // the same five values.
  return NAMES[static_cast<int>(format)];
}

bool format_from_text(const std::string& text, output_format& format) {
  for (int f = 0; f < 5; ++f)
    if (text == format_name(static_cast<output_format>(f))) {
      format = static_cast<output_format>(f);
      return true;
    }
  return false;
}

std::string system_error(const std::string& what, const std::string& path) {
  // Must be called before anything else can change errno.
  return what + " '" + path + "': " + std::strerror(errno);
}

// Permissions of a new file under the process's umask (mkstemp's are 0600).
mode_t new_file_mode() {
  // The umask can only be read by setting it, so it is set to 0 and then restored; with umask 022
  // the result is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string staging::add(const std::string& final_path, std::string& error) {
  // The temporary file lies in the same folder as its final name, so the later rename stays within
  // one filesystem; mkstemp fills in the X's in place.
  std::string pattern = final_path + ".tmp-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0 || fchmod(fd, new_file_mode()) != 0) {
    error = system_error("cannot create a file beside", final_path);
    if (fd >= 0) {
      close(fd);
      unlink(pattern.c_str());
    }
    return "";
  }
  // Only the name is kept; each writer reopens the file by that name.
  close(fd);
  files.push_back({final_path, pattern});
  return pattern;
}

bool staging::commit(std::string& error) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Renamed in the order the files were added; a failure stops at the first file that cannot be
    // renamed.
    if (std::rename(files[i].temp_path.c_str(), files[i].final_path.c_str()) != 0) {
      error = system_error("cannot rename the finished output to", files[i].final_path);
      // The files already renamed are part of an output that failed.
      for (std::size_t done = 0; done < i; ++done) unlink(files[done].final_path.c_str());
      // Example with three files where the third rename fails: the first two final names are
      // unlinked and dropped from `files`, then discard removes the third, still temporary, file.
      files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i));
      discard();
      return false;
    }
  }
  files.clear();
  return true;
}

void staging::discard() {
  // Failures of unlink are ignored; the list is emptied either way.
  for (const file& f : files) unlink(f.temp_path.c_str());
  files.clear();
}

std::string npy_header(const named_array& array) {
  std::string dict = "{'descr': '";
  dict += DESCR[static_cast<int>(array.type)];
  dict += "', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < array.shape.size(); ++i) {
    if (i) dict += ", ";
    dict += std::to_string(array.shape[i]);
  }
  // A one-element tuple needs the trailing comma: "(3,)" and not "(3)".
  if (array.shape.size() == 1) dict += ',';
  dict += "), }";
  // magic (6) + version (2) + length (2) + dictionary + '\n', padded to 64.
  std::size_t total = 10 + dict.size() + 1;
  // Example for a c8 array of shape (3): the dictionary is 57 characters, so total is 68, 60
  // spaces are added, and the header comes to 10 + 118 = 128 bytes, keeping the data 64-byte
  // aligned.
  dict.append((64 - total % 64) % 64, ' ');
  dict += '\n';
  std::string header("\x93NUMPY\x01\x00", 8);
  // Version 1.0 stores the length of dictionary, padding and newline in two bytes.
  put16(header, static_cast<std::uint32_t>(dict.size()));
  return header + dict;
}

std::string flat_name(const group& g, const named_array& array) { return g.name + "_" + array.name; }

bool make_output_folder(const std::string& out, bool& made, std::string& error) {
  made = false;
  if (is_directory(out)) return true;
  // The folder's permissions are reduced by the process umask.
  if (mkdir(out.c_str(), 0777) != 0) {
    error = system_error("cannot create the output folder", out);
    return false;
  }
  made = true;
  return true;
}

bool write_npy(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error) {
  bool made = false;
  if (!make_output_folder(request.out, made, error)) return false;
  all_arrays all;
  if (!collect_arrays(groups, request.derived, all, error)) return false;
  std::string folder = request.out;
  if (folder.back() != '/') folder += '/';
  for (const auto& [g, a] : all.arrays) {
    // One file per array, "<folder><group>_<array>.npy", holding the header followed by the array
    // bytes unchanged.
    const std::string temp = stage.add(folder + flat_name(*g, a) + ".npy", error);
    if (temp.empty()) return false;
    file_writer w;
    if (!w.open(temp, error)) return false;
    w.write(npy_header(a));
    w.write(a.data, a.bytes());
    if (!w.close(error)) return false;
  }
  return true;
}

bool write_npz(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error) {
  all_arrays all;
  if (!collect_arrays(groups, request.derived, all, error)) return false;
  const std::string temp = stage.add(request.out, error);
  if (temp.empty()) return false;
  file_writer w;
  if (!w.open(temp, error)) return false;
  std::vector<zip_member> members;
  std::uint64_t offset = 0;
  for (const auto& [g, a] : all.arrays) {
    const std::string header = npy_header(a);
    const std::uint64_t size = header.size() + a.bytes();
    // Zip keeps sizes and offsets in 32 bits and the entry count in 16, and the all-ones values
    // are Zip64 markers, so each must stay below them.
    if (size >= 0xFFFFFFFFu || offset + size >= 0xFFFFFFFFu || members.size() >= 0xFFFF) {
      error = "'" + request.out + "' would exceed the 4 GiB of a plain .npz; write .npy files (a folder) or HDF5";
      w.close(error);
      return false;
    }
    // The CRC is filled in on the next line, before the local header that carries it is built.
    zip_member m{flat_name(*g, a) + ".npy", 0, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(offset)};
    m.crc = crc_of(crc_of(0, header.data(), header.size()), a.data, a.bytes());
    const std::string local = zip_local_header(m);
    w.write(local);
    w.write(header);
    w.write(a.data, a.bytes());
    // `offset` now points at the next local header; after the loop it is where the central
    // directory starts.
    offset += local.size() + size;
    members.push_back(std::move(m));
  }
  std::string directory;
  for (const zip_member& m : members) directory += zip_central_entry(m);
  // The end record holds the directory's offset and size in 32 bits, so the archive must end below
  // the limit.
  if (offset + directory.size() >= 0xFFFFFFFFu) {
    error = "'" + request.out + "' would exceed the 4 GiB of a plain .npz; write .npy files (a folder) or HDF5";
    w.close(error);
    return false;
  }
  std::string end;
  put32(end, 0x06054B50);
  put16(end, 0);
  put16(end, 0);
  // Entries on this disk and in total, which are the same for a single-disk archive.
  put16(end, static_cast<std::uint32_t>(members.size()));
  put16(end, static_cast<std::uint32_t>(members.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  // Start of the central directory, which comes right after the last member.
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);
  w.write(directory);
  w.write(end);
  return w.close(error);
}

bool write_csv(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error) {
  for (const group& g : groups) {
    // One CSV file per group, staged like every other output.
    const std::string temp = stage.add(csv_path(request.out, g), error);
    if (temp.empty() || !write_csv_group(g, request.derived, temp, error)) return false;
  }
  return true;
}

namespace {

// The formats module, once loaded (it stays loaded: its libraries keep
// process-wide state).
struct formats_module_state {
  // Never unloaded; stays null after a failed load, so the next call searches again.
  const format_module_writers* writers = nullptr;
};
formats_module_state g_formats;

// Where the module is looked for, relative to the program's folder: beside it
// (the build tree), then the installed private folder.
#ifndef VORN_CSI_EXPORT_MODULE_DIR
#define VORN_CSI_EXPORT_MODULE_DIR "."
#endif
constexpr const char* kModuleFolders[] = {".", VORN_CSI_EXPORT_MODULE_DIR};

const format_module_writers* load_formats_module(const std::string& path, std::string& why) {
  // RTLD_NOW resolves every symbol at load, so a missing library fails here rather than at the
  // first write; RTLD_LOCAL keeps the module's symbols out of the global namespace.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto* writers = module ? static_cast<const format_module_writers*>(dlsym(module, kFormatsSymbol)) : nullptr;
  if (writers == nullptr) {
    const char* text = dlerror();
    // dlerror explains a failed dlopen or dlsym; the path alone is the fallback.
    why = text ? text : path;
  }
  return writers;
}

// Loads the module from the program's own folder or the installed one. Null
// with `error` set.
const format_module_writers* formats_module(std::string& error) {
  if (g_formats.writers) return g_formats.writers;
  std::string exe(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink does not add a terminating NUL and silently truncates, so a result that fills the
  // buffer is treated as unusable.
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) {
    error = "cannot find the program's own folder";
    return nullptr;
  }
  exe.resize(static_cast<std::size_t>(n));
  // Keeps the trailing '/', so e.g. "/usr/bin/" + "." + "/" + the module name.
  const std::string folder = exe.substr(0, exe.rfind('/') + 1);
  std::string why;
  for (const char* relative : kModuleFolders) {
    const std::string path = folder + relative + "/" + kFormatsModule;
    // A folder without the file is skipped, and `why` keeps the first such message.
    if (access(path.c_str(), F_OK) != 0) {
      if (why.empty()) why = path + ": not found";
      continue;
    }
    g_formats.writers = load_formats_module(path, why);
    if (g_formats.writers) return g_formats.writers;
    // A module that exists but fails to load ends the search rather than trying the next folder.
    break;
  }
  error = "cannot load the HDF5 and MAT writers: " + why;
  return nullptr;
}

bool write_through_module(format_writer format_module_writers::*which, const std::vector<group>& groups,
                          const write_request& request, staging& stage, std::string& error) {
  const format_module_writers* writers = formats_module(error);
  // `which` picks the hdf5 or mat entry of the table.
  return writers && (writers->*which)(groups, request, stage, error);
}

bool write_hdf5_from_module(const std::vector<group>& groups, const write_request& request, staging& stage,
                            std::string& error) {
  return write_through_module(&format_module_writers::hdf5, groups, request, stage, error);
}

bool write_mat_from_module(const std::vector<group>& groups, const write_request& request, staging& stage,
                           std::string& error) {
  return write_through_module(&format_module_writers::mat, groups, request, stage, error);
}

}  // namespace

bool write_export(const std::vector<group>& groups, const write_request& request, std::string& error) {
  // Indexed by output_format, so the order must stay npy, npz, hdf5, mat, csv.
  constexpr format_writer kWriters[] = {write_npy, write_npz, write_hdf5_from_module, write_mat_from_module, write_csv};
  staging stage;
  // On any failure every staged temporary file is removed; only a complete run reaches commit.
  if (!kWriters[static_cast<int>(request.format)](groups, request, stage, error)) {
    stage.discard();
    return false;
  }
  return stage.commit(error);
}

}  // namespace csi_export
