// "CCM": colour correction matrix, and "import" of colour-correction text files.
#include <cstdlib>

#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseColorCorrectionMatrix;

// The refresh hook backs ccMatrix and ccOffset reads, and the push hook follows their writes and
// the state and isOverrideCalibration writes.
KU_SHELL_REFRESH_HOOK(KuDriverColorCorrectionMatrix_statistics)
KU_SHELL_PUSH_HOOK(KuDriverColorCorrectionMatrix_process)

// Parses the imported files into the record, releases them, then pushes once.
KuCommonError import(KuShell* shell, void* owner) {
  // Reading "import" does nothing here, so the stored buffers are only consumed on a write.
  if (shell->isRead) return KuCommonError_success;
  auto* record = static_cast<Record*>(owner);
  // Parsing runs before the buffers are released, but its error is held back until the cleanup
  // below has run.
  const KuCommonError parsed = KuDatabaseColorCorrectionMatrix_parse2(record->importBuffers, record);
  for (uint64_t i = 0; record->importBuffers && i < record->importCount; ++i) {
    const KuCommonError result = KuCommonBuffer_clear(&record->importBuffers[i]);
    if (result) return KU_SHELL_TRACE(result);
  }
  // The buffer array, its pointer and its count are reset together, so the next import starts from
  // nothing.
  std::free(record->importBuffers);
  record->importBuffers = nullptr;
  record->importCount = 0;
  // A parse failure is reported only after the files have been released, and the driver is then
  // not pushed.
  if (parsed) return KU_SHELL_TRACE(parsed);
  // Pushes once for the whole import rather than once per file.
  return KU_SHELL_PUSH(shell, KuDriverColorCorrectionMatrix_process);
}

// "import" stores text/txt files into importBuffers and importCount. It has no before hook, and it
// uses import as its after step.
constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("ccMatrix", Record, ccMatrix, before, after),
    KU_KEY("ccOffset", Record, ccOffset, before, after),
    KU_KEY("isOverrideCalibration", Record, isOverrideCalibration, nullptr, after),
    quoin::files("import", offsetof(Record, importCount), offsetof(Record, importBuffers), "text/txt", nullptr, import),
};
// An unknown key name returns notSupported.
constexpr quoin::Category kCategory{"CCM", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "CCM" handler.
KU_SHELL_HANDLER(KuShellColorCorrectionMatrix_process, kCategory)
