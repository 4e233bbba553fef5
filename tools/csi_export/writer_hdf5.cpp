// HDF5 output through the HDF5 library: one group per station and shape, one
// dataset per array. Complex values use the compound type {r, i} of two
// floats, which h5py and MATLAB's h5read both read as complex.
#include <hdf5.h>

#include "writers.h"

namespace csi_export {
namespace {

// Closes an HDF5 handle when it goes out of scope.
struct handle {
  hid_t id;
  herr_t (*close)(hid_t);
  handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() {
    if (id >= 0) close(id);
  }
};

hid_t complex_type() {
  const hid_t type = H5Tcreate(H5T_COMPOUND, 2 * sizeof(float));
  if (type < 0) return type;
  H5Tinsert(type, "r", 0, H5T_NATIVE_FLOAT);
  H5Tinsert(type, "i", sizeof(float), H5T_NATIVE_FLOAT);
  return type;
}

hid_t native_type(dtype type) {
  switch (type) {
    case dtype::f4:
      return H5T_NATIVE_FLOAT;
    case dtype::i1:
      return H5T_NATIVE_INT8;
    case dtype::u1:
      return H5T_NATIVE_UINT8;
    case dtype::i2:
      return H5T_NATIVE_INT16;
    case dtype::u2:
      return H5T_NATIVE_UINT16;
    case dtype::i4:
      return H5T_NATIVE_INT32;
    case dtype::u4:
      return H5T_NATIVE_UINT32;
    case dtype::u8:
      return H5T_NATIVE_UINT64;
    case dtype::c8:
      break;
  }
  return -1;
}

bool write_text_attribute(hid_t object, const char* name, const std::string& value) {
  handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (type.id < 0 || H5Tset_size(type.id, value.size() + 1) < 0) return false;
  handle space(H5Screate(H5S_SCALAR), H5Sclose);
  handle attribute(H5Acreate2(object, name, type.id, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attribute.id >= 0 && H5Awrite(attribute.id, type.id, value.c_str()) >= 0;
}

bool write_dataset(hid_t parent, const named_array& a, hid_t complex) {
  std::vector<hsize_t> dims(a.shape.begin(), a.shape.end());
  handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
  const hid_t type = a.type == dtype::c8 ? complex : native_type(a.type);
  if (space.id < 0 || type < 0) return false;
  handle set(H5Dcreate2(parent, a.name.c_str(), type, space.id, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
  if (set.id < 0) return false;
  return a.count() == 0 || H5Dwrite(set.id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, a.data) >= 0;
}

bool write_group(hid_t file, const group& g, const derived_options& derived, hid_t complex, std::string& error) {
  std::vector<named_array> arrays;
  std::vector<std::vector<float>> storage;
  if (!group_arrays(g, derived, arrays, storage)) {
    error = "out of memory for amplitude or phase";
    return false;
  }
  handle grp(H5Gcreate2(file, g.name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (grp.id < 0 || !write_text_attribute(grp.id, "mac", mac_text(g.mac))) return false;
  for (const named_array& a : arrays)
    if (!write_dataset(grp.id, a, complex)) return false;
  return true;
}

}  // namespace

bool write_hdf5(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error) {
  const std::string temp = stage.add(request.out, error);
  if (temp.empty()) return false;
  // The library's own clean-up at exit crashes on a file whose close failed
  // (disk full); this program closes everything it opened before it ends.
  H5dont_atexit();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported here, once
  bool ok = false;
  {
    handle file(H5Fcreate(temp.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    handle complex(complex_type(), H5Tclose);
    if (file.id >= 0 && complex.id >= 0) {
      ok = true;
      for (const group& g : groups)
        if (!write_group(file.id, g, request.derived, complex.id, error)) {
          ok = false;
          break;
        }
      if (ok) ok = H5Fflush(file.id, H5F_SCOPE_GLOBAL) >= 0;
    }
    if (ok) {
      ok = H5Fclose(file.id) >= 0;
      file.id = -1;
    }
  }
  if (!ok && error.empty()) error = "cannot write the HDF5 file '" + request.out + "' (disk full or not writable?)";
  return ok;
}

}  // namespace csi_export

// The table the program looks up when it loads this module (with the MAT writer).
extern "C" const csi_export::format_module_writers csi_export_format_writers{csi_export::write_hdf5,
                                                                             csi_export::write_mat};
