// Arbitrary request text through one shell over the simulated driver. The
// first byte picks whether the driver streams; the rest is the request.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quoin_host.h"

namespace {

QuoinHost& openHost() {
  static QuoinHost host;
  KuCommonTracer_setLevel(KuCommonTracerHandle, 4);
  if (!host.shell && quoinHost_open(&host)) std::abort();
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuoinHost& host = openHost();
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
