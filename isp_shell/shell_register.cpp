// "RGT": register peek and poke. Write "address" and "type", then read
// "value" (the driver fills it) or write it (the driver stores it).
// Unknown keys are answered without a message.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseRegister;

KuCommonError registerAccess(KuShell* shell, Record* record, uint8_t direction)
{
  record->direction = direction;
  return KuDriverRegister_process(shell->driver);
}

KuCommonError before(KuShell* shell, void* owner)
{
  if (!shell->isRead) return KuCommonError_success;
  const KuCommonError result = registerAccess(shell, static_cast<Record*>(owner), 1);
  return result ? KU_SHELL_TRACE(result) : KuCommonError_success;
}

KuCommonError after(KuShell* shell, void* owner)
{
  if (shell->isRead) return KuCommonError_success;
  const KuCommonError result = registerAccess(shell, static_cast<Record*>(owner), 0);
  return result ? KU_SHELL_TRACE(result) : KuCommonError_success;
}

constexpr quoin::Key kKeys[] = {
    KU_KEY("address", Record, address, nullptr, nullptr),
    KU_KEY("type", Record, type, nullptr, nullptr),
    KU_KEY("value", Record, value, before, after),
};
constexpr quoin::Category kCategory{"RGT", kKeys, {}, KuCommonError_success};

}  // namespace

KU_SHELL_HANDLER(KuShellRegister_process, kCategory)
