// MATLAB output through matio: a version 5 MAT file, which MATLAB, Octave
// and SciPy all read. MATLAB stores arrays column-major, so every array is
// transposed on the way out: csi(record, sts, rx, subcarrier) in MATLAB holds
// the same value as csi[record, sts, rx, subcarrier] in the other formats.
// One-dimensional arrays become column vectors (N x 1).
#include <matio.h>

#include <cstdio>
#include <cstring>

#include "writers.h"

namespace csi_export {
namespace {

// Largest variable a version 5 file can hold (its sizes are 32-bit).
constexpr std::size_t kMat5MaxBytes = 0x7FFFFFFF;

struct class_type {
  matio_classes klass;
  matio_types type;
};

class_type mat_type(dtype type) {
  switch (type) {
    case dtype::c8:
    case dtype::f4:
      return {MAT_C_SINGLE, MAT_T_SINGLE};
    case dtype::i1:
      return {MAT_C_INT8, MAT_T_INT8};
    case dtype::u1:
      return {MAT_C_UINT8, MAT_T_UINT8};
    case dtype::i2:
      return {MAT_C_INT16, MAT_T_INT16};
    case dtype::u2:
      return {MAT_C_UINT16, MAT_T_UINT16};
    case dtype::i4:
      return {MAT_C_INT32, MAT_T_INT32};
    case dtype::u4:
      return {MAT_C_UINT32, MAT_T_UINT32};
    case dtype::u8:
      return {MAT_C_UINT64, MAT_T_UINT64};
  }
  return {MAT_C_EMPTY, MAT_T_UNKNOWN};
}

// Position in column-major order of each element taken in C order.
template <typename visit>
void for_each_c_order(const std::vector<std::size_t>& dims, visit&& f) {
  const std::size_t rank = dims.size();
  std::size_t total = 1;
  for (std::size_t d : dims) total *= d;
  if (total == 0) return;
  std::vector<std::size_t> stride(rank, 1), index(rank, 0);
  for (std::size_t i = 1; i < rank; ++i) stride[i] = stride[i - 1] * dims[i - 1];
  std::size_t column_major = 0;
  for (std::size_t c = 0; c < total; ++c) {
    f(c, column_major);
    for (std::size_t axis = rank; axis-- > 0;) {  // last axis fastest in C order
      column_major += stride[axis];
      if (++index[axis] < dims[axis]) break;
      column_major -= stride[axis] * dims[axis];
      index[axis] = 0;
    }
  }
}

bool write_variable(mat_t* mat, const std::string& name, const named_array& a) {
  std::vector<std::size_t> dims = a.shape;
  if (dims.size() == 1) dims.push_back(1);
  const class_type ct = mat_type(a.type);
  const std::size_t count = a.count();
  const std::size_t element = a.type == dtype::c8 ? sizeof(float) : dtype_size(a.type);
  std::vector<char> column(count * element);
  std::vector<float> re, im;
  mat_complex_split_t split{};
  void* data = column.data();
  int flags = MAT_F_DONT_COPY_DATA;
  if (a.type == dtype::c8) {
    re.resize(count);
    im.resize(count);
    const auto* values = static_cast<const std::complex<float>*>(a.data);
    for_each_c_order(dims, [&](std::size_t c, std::size_t f) {
      re[f] = values[c].real();
      im[f] = values[c].imag();
    });
    split.Re = re.data();
    split.Im = im.data();
    data = &split;
    flags |= MAT_F_COMPLEX;
  } else {
    const auto* bytes = static_cast<const char*>(a.data);
    for_each_c_order(dims, [&](std::size_t c, std::size_t f) {
      std::memcpy(column.data() + f * element, bytes + c * element, element);
    });
  }
  matvar_t* var = Mat_VarCreate(name.c_str(), ct.klass, ct.type, static_cast<int>(dims.size()), dims.data(),
                                count ? data : nullptr, flags);
  if (!var) return false;
  const int result = Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE);
  Mat_VarFree(var);
  return result == 0;
}

// matio does not report failed writes (a full disk leaves a short file), so
// the finished file is walked: the 128-byte header, then exactly `variables`
// top-level elements (8-byte tag: type, byte count; padded to 8 bytes) that
// end where the file ends.
bool complete_mat5(const std::string& path, std::size_t variables) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  std::uint64_t offset = 128;
  std::size_t found = 0;
  while (ok && size >= 0 && offset < static_cast<std::uint64_t>(size)) {
    std::uint32_t tag[2];
    ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(tag, sizeof tag, 1, f) == 1;
    offset += 8 + ((std::uint64_t{tag[1]} + 7) & ~std::uint64_t{7});
    ++found;
  }
  std::fclose(f);
  return ok && size >= 128 && offset == static_cast<std::uint64_t>(size) && found == variables;
}

}  // namespace

bool write_mat(const std::vector<group>& groups, const write_request& request, staging& stage, std::string& error) {
  const std::string temp = stage.add(request.out, error);
  if (temp.empty()) return false;
  mat_t* mat = Mat_CreateVer(temp.c_str(), "csi_export", MAT_FT_MAT5);
  if (!mat) {
    error = "cannot create the MAT file '" + request.out + "'";
    return false;
  }
  bool ok = true;
  std::size_t variables = 0;
  for (const group& g : groups) {
    std::vector<named_array> arrays;
    std::vector<std::vector<float>> storage;
    if (!group_arrays(g, request.derived, arrays, storage)) {
      error = "out of memory for amplitude or phase";
      ok = false;
      break;
    }
    for (const named_array& a : arrays) {
      const std::size_t bytes = a.type == dtype::c8 ? a.bytes() / 2 : a.bytes();  // per real part
      if (bytes > kMat5MaxBytes) {
        error = "'" + flat_name(g, a) + "' is larger than a MAT file (version 5) can hold; write HDF5 instead";
        ok = false;
        break;
      }
      if (!write_variable(mat, flat_name(g, a), a)) {
        ok = false;
        break;
      }
      ++variables;
    }
    if (!ok) break;
  }
  if (Mat_Close(mat) != 0) ok = false;
  if (ok && !complete_mat5(temp, variables)) ok = false;
  if (!ok && error.empty()) error = "cannot write the MAT file '" + request.out + "' (disk full or not writable?)";
  return ok;
}

}  // namespace csi_export
