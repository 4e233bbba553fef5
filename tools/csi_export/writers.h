// Output writers of csi_export. Every file is written under a temporary name
// beside its final one and renamed only when all of them are complete, so a
// failed export leaves no half-written file under a final name.
#pragma once

#include <string>
#include <vector>

#include "export_core.h"

namespace csi_export {

enum class output_format { npy, npz, hdf5, mat, csv };

// Format named by the output name: .npz, .h5/.hdf5, .mat, .csv; a name ending
// in '/' or naming an existing directory means .npy files. False when the name
// names none.
bool format_from_name(const std::string& name, output_format& format);
const char* format_name(output_format format);
bool format_from_text(const std::string& text, output_format& format);

// Temporary files of one export.
struct staging {
  struct file {
    std::string final_path;
    std::string temp_path;
  };
  std::vector<file> files;
  // Reserves a fresh temporary file beside `final_path` (created empty).
  // Returns its name, or "" with `error` set.
  std::string add(const std::string& final_path, std::string& error);
  // Renames every temporary file to its final name. False with `error` set
  // when one cannot be renamed (then the files renamed before it and the
  // temporary ones are removed).
  bool commit(std::string& error);
  // Removes every temporary file.
  void discard();
};

struct write_request {
  std::string out;  // the output name as given
  output_format format;
  derived_options derived;
};

// Writes every group. Returns false with `error` set; temporary files are
// then removed and nothing appears under a final name.
bool write_export(const std::vector<group>& groups, const write_request& request, std::string& error);

// Writer of each format: adds its files to `stage`. False with `error` set.
using format_writer = bool (*)(const std::vector<group>& groups, const write_request& request, staging& stage,
                               std::string& error);
bool write_npy(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error);
bool write_npz(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error);
bool write_csv(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error);

// The HDF5 and MAT writers live in a module beside the program
// (kFormatsModule), loaded only when one of them is asked for: their libraries
// and all that those pull in take longer to load than a .npy export of a
// large capture takes to run. The module defines kFormatsSymbol as this table.
bool write_hdf5(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error);
bool write_mat(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error);
struct format_module_writers {
  format_writer hdf5;
  format_writer mat;
};
inline constexpr const char* kFormatsModule = "csi_export_formats.so";
inline constexpr const char* kFormatsSymbol = "csi_export_format_writers";

// The .npy header (magic, version, dictionary, padding) of an array.
std::string npy_header(const named_array& array);

// Makes the folder of .npy output unless it exists (`made` tells). False with
// `error` set.
bool make_output_folder(const std::string& out, bool& made, std::string& error);

// "<what> '<path>': <the text of errno>".
std::string system_error(const std::string& what, const std::string& path);

// "<group>_<array>": the flat name of an array in .npy, .npz and .mat output.
std::string flat_name(const group& g, const named_array& array);

}  // namespace csi_export
