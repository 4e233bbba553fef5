// Settings text through the database load. A text the load takes must export
// again, and that export must load into a fresh database and export the same
// text: whatever was taken can be saved and restored.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "welk/ku_database.h"

namespace {

std::string exported(KuDatabase* database)
{
  KuCommonBuffer buffer{};
  if (KuDatabase_serialize(database, &buffer)) std::abort();
  std::string text(reinterpret_cast<const char*>(buffer.data), buffer.length);
  KuCommonBuffer_clear(&buffer);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  KuDatabase* database = nullptr;
  KuDatabase* again = nullptr;
  if (KuDatabase_open(&database) || KuDatabase_open(&again)) std::abort();
  const std::string before = exported(database);
  if (KuDatabase_parse(database, text.c_str()) == KuCommonError_success) {
    const std::string saved = exported(database);
    if (KuDatabase_parse(again, saved.c_str()) != KuCommonError_success) std::abort();  // an export that cannot be loaded
    if (exported(again) != saved) std::abort();                                         // or loads as something else
  } else if (exported(database) != before) {
    std::abort();  // a refused text changed the database
  }
  KuDatabase_close(&again);
  KuDatabase_close(&database);
  return 0;
}
