// "IPT": input paths and the stream, raw and inject switches. The stream
// switch is the only place that initialises and deinitialises the driver.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseInput;
using Entry = KuDatabaseInputPath;

// On a write, isStream as the record holds it sets the order: on runs KuDriver_init before
// KuDriver_stream(true), off runs KuDriver_stream(false) before KuDriver_deinit. The first failure
// is traced and returned and the later calls are skipped, so a failed init never starts streaming.
// Reads do nothing.
KuCommonError stream(KuShell* shell, void* owner) {
  if (shell->isRead) return KuCommonError_success;
  const bool on = static_cast<Record*>(owner)->isStream;
  KuCommonError result = KuCommonError_success;
  if (on && (result = KuDriver_init(shell->driver))) return KU_SHELL_TRACE(result);
  if ((result = KuDriver_stream(shell->driver, on))) return KU_SHELL_TRACE(result);
  if (!on && (result = KuDriver_deinit(shell->driver))) return KU_SHELL_TRACE(result);
  return KuCommonError_success;
}

// Write only: passes the record's isRaw to KuDriver_raw and traces a failure.
KuCommonError raw(KuShell* shell, void* owner) {
  if (shell->isRead) return KuCommonError_success;
  const KuCommonError result = KuDriver_raw(shell->driver, static_cast<Record*>(owner)->isRaw);
  return result ? KU_SHELL_TRACE(result) : KuCommonError_success;
}

// As raw, for isInject through KuDriver_inject.
KuCommonError inject(KuShell* shell, void* owner) {
  if (shell->isRead) return KuCommonError_success;
  const KuCommonError result = KuDriver_inject(shell->driver, static_cast<Record*>(owner)->isInject);
  return result ? KU_SHELL_TRACE(result) : KuCommonError_success;
}

// Keys starting with ':' are fields of the paths entry chosen by pathIndex. Only isInject, isRaw
// and isStream have an after hook, so other writes touch the record alone. pathIndex writes above
// KU_DATABASE_INPUT_PATHS - 1 meet its writeLimit.
constexpr quoin::Key kKeys[] = {
    KU_KEY("framerate", Record, framerate, nullptr, nullptr),
    KU_ENTRY_KEY(":bayerPattern", Entry, bayerPattern, nullptr, nullptr),
    KU_ENTRY_KEY(":bufferLength", Entry, bufferLength, nullptr, nullptr),
    KU_ENTRY_KEY(":isEnable", Entry, isEnable, nullptr, nullptr),
    KU_ENTRY_KEY(":format", Entry, format, nullptr, nullptr),
    KU_ENTRY_KEY(":rectangle.height", Entry, rectangleHeight, nullptr, nullptr),
    KU_ENTRY_KEY(":rectangle.width", Entry, rectangleWidth, nullptr, nullptr),
    KU_ENTRY_KEY(":stitchingMode", Entry, stitchingMode, nullptr, nullptr),
    KU_KEY("type", Record, type, nullptr, nullptr),
    KU_KEY("isInject", Record, isInject, nullptr, inject),
    KU_KEY("isInjectLive", Record, isInjectLive, nullptr, nullptr),
    KU_KEY("isInjectMeta", Record, isInjectMeta, nullptr, nullptr),
    quoin::limited(KU_KEY("pathIndex", Record, pathIndex, nullptr, nullptr), KU_DATABASE_INPUT_PATHS - 1),
    KU_KEY("isRaw", Record, isRaw, nullptr, raw),
    KU_KEY("isRawHdr", Record, isRawHdr, nullptr, nullptr),
    KU_KEY("isStream", Record, isStream, nullptr, stream),
};
// KU_ENTRIES makes pathIndex the index field over the paths array, giving that array's offset,
// element stride and element count.
constexpr quoin::Category kCategory{"IPT", kKeys, KU_ENTRIES(Record, pathIndex, paths), KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellInput_process, kCategory)
