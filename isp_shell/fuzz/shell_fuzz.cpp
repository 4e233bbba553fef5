// Arbitrary request text through one shell over the simulated driver. The
// first byte picks whether the driver streams; the rest is the request.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quoin/ku_shell.h"

namespace {

struct Host {
  KuDatabase* database = nullptr;
  KuDriver* driver = nullptr;
  KuCommonLogger* logger = nullptr;
  KuShell* shell = nullptr;
  Host()
  {
    KuCommonTracer_setLevel(KuCommonTracerHandle, 4);
    KuDatabase_open(&database);
    KuDriver_open(database, &driver);
    KuCommonLogger_open(&logger);
    const KuShellConfig config{database, driver, logger};
    if (KuShell_open(&config, &shell)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Host host;
  if (size == 0) return 0;
  // a fresh database each time keeps runs independent and the records in their defaults
  KuDatabase_reset(host.database);
  if (data[0] & 1) {
    KuDriver_init(host.driver);
    KuDriver_stream(host.driver, true);
  } else if (KuDriver_isInitialized(host.driver)) {
    KuDriver_deinit(host.driver);
  }
  const std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
  char* reply = nullptr;
  KuShell_process(host.shell, request.c_str(), &reply);
  KuShell_freeReply(&reply);
  if (KuCommonLogger_count(host.logger) != 0) std::abort();  // messages must never outlive their item
  return 0;
}
