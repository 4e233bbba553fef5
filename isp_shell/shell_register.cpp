// "RGT": register peek and poke. Write "address" and "type", then read
// "value" (the driver fills it) or write it (the driver stores it).
// Unknown keys are answered without a message.
#include <cstring>

#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseRegister;

KuCommonError registerAccess(KuShell* shell, Record* record, uint8_t direction) {
  record->direction = direction;
  return KuDriverRegister_process(shell->driver);
}

// A refused read must not answer the value of the register read before it: the
// value is emptied and the refusal told to the client. A driver that is not
// streaming keeps the cached value and is told by the accessor itself.
KuCommonError before(KuShell* shell, void* owner) {
  if (!shell->isRead) return KuCommonError_success;
  auto* record = static_cast<Record*>(owner);
  const KuCommonError result = registerAccess(shell, record, 1);
  if (!result) return KuCommonError_success;
  if (result == KuCommonError_wrongState)
    return KU_SHELL_TRACE(result);  // answered from the cache, as the message says
  std::memset(record->value, 0, sizeof record->value);
  const char* format = quoin::codeMessage(result);
  const KuCommonError handed = format ? quoin::message(shell, format, shell->name) : KuCommonError_success;
  if (handed) KU_SHELL_TRACE(handed);
  return KU_SHELL_TRACE(result);
}

KuCommonError after(KuShell* shell, void* owner) {
  if (shell->isRead) return KuCommonError_success;
  const KuCommonError result = registerAccess(shell, static_cast<Record*>(owner), 0);
  return result ? KU_SHELL_TRACE(result) : KuCommonError_success;
}

constexpr quoin::Key kKeys[] = {
    quoin::wholeText(KU_KEY("address", Record, address, nullptr, nullptr)),
    KU_KEY("type", Record, type, nullptr, nullptr),
    quoin::wholeText(KU_KEY("value", Record, value, before, after)),
};
constexpr quoin::Category kCategory{"RGT", kKeys, {}, KuCommonError_success};

}  // namespace

KU_SHELL_HANDLER(KuShellRegister_process, kCategory)
