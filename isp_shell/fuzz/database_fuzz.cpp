// Settings text through the database load. A text the load takes must export
// again, and that export must load into a fresh database and export the same
// text: whatever was taken can be saved and restored. (That a refused text
// changes nothing is a unit test: checking it here would export the whole
// database for every input.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "welk/ku_database.h"

namespace {

std::string exported(KuDatabase* database) {
  KuCommonBuffer buffer{};
  if (KuDatabase_serialize(database, &buffer)) std::abort();
  std::string text(reinterpret_cast<const char*>(buffer.data), buffer.length);
  KuCommonBuffer_clear(&buffer);
  return text;
}

struct Databases {
  KuDatabase* loaded = nullptr;
  KuDatabase* again = nullptr;
  Databases() {
    if (KuDatabase_open(&loaded) || KuDatabase_open(&again)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Databases db;
  const std::string text(reinterpret_cast<const char*>(data), size);
  KuDatabase_reset(db.loaded);
  if (KuDatabase_parse(db.loaded, text.c_str()) != KuCommonError_success) return 0;
  const std::string saved = exported(db.loaded);
  KuDatabase_reset(db.again);
  if (KuDatabase_parse(db.again, saved.c_str()) != KuCommonError_success)
    std::abort();                                 // an export that cannot be loaded
  if (exported(db.again) != saved) std::abort();  // or loads as something else
  return 0;
}
