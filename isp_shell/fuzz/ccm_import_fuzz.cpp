// Colour-correction text through the import. An import that is taken must
// leave a database whose export loads again with the same matrix and offsets.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "welk/ku_database.h"

namespace {

KuDatabaseColorCorrectionMatrix* ccmOf(KuDatabase* database) {
  void* record = nullptr;
  if (KuDatabase_query(database, "CCM", &record)) std::abort();
  return static_cast<KuDatabaseColorCorrectionMatrix*>(record);
}

struct Databases {
  KuDatabase* imported = nullptr;
  KuDatabase* again = nullptr;
  Databases() {
    if (KuDatabase_open(&imported) || KuDatabase_open(&again)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Databases db;
  KuDatabase* database = db.imported;
  KuDatabase* again = db.again;
  KuDatabase_reset(database);
  KuDatabase_reset(again);
  KuDatabaseColorCorrectionMatrix* ccm = ccmOf(database);
  const KuDatabaseColorCorrectionMatrix before = *ccm;
  KuCommonBuffer file{const_cast<uint8_t*>(data), size, 0, 0};
  ccm->importCount = 1;
  const KuCommonError result = KuDatabaseColorCorrectionMatrix_parse2(&file, ccm);
  ccm->importCount = 0;
  if (result) {
    if (std::memcmp(before.ccMatrix, ccm->ccMatrix, sizeof ccm->ccMatrix) ||
        std::memcmp(before.ccOffset, ccm->ccOffset, sizeof ccm->ccOffset))
      std::abort();  // a refused import changed the record
  } else {
    KuCommonBuffer saved{};
    if (KuDatabase_serialize(database, &saved)) std::abort();
    if (KuDatabase_parse(again, reinterpret_cast<const char*>(saved.data)))
      std::abort();  // the export cannot be loaded
    const KuDatabaseColorCorrectionMatrix* loaded = ccmOf(again);
    if (std::memcmp(loaded->ccMatrix, ccm->ccMatrix, sizeof ccm->ccMatrix) ||
        std::memcmp(loaded->ccOffset, ccm->ccOffset, sizeof ccm->ccOffset))
      std::abort();  // or loads other values
    KuCommonBuffer_clear(&saved);
  }
  return 0;
}
