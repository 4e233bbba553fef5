/*
 * Serves the tuning page through the web layer: startTuningPage stores the shell and limits in one
 * shared state, registers the page assets and a POST /api/shell route, and starts the server. Each
 * request body then goes through answerWithinLimits, and its refusal code becomes the HTTP status.
 * The state must be filled before vorn_web_start, since the route reads it on the web layer's
 * threads.
 */
#include "http_page.h"

#include <array>
#include <cstdio>
#include <random>
#include <span>

#include "quoin/ku_shell.h"
#include "vorn/web.h"

std::span<const vorn_web_asset> tuning_page_assets();

namespace {

struct PageState {
  KuShell* shell = nullptr;
  RequestLimits limits;
};

// Function-local static, built on first use and shared by startTuningPage and the route.
PageState& page() {
  static PageState state;
  return state;
}

// 16 draws of random_device, each cut to its low byte and written high nibble first (0x3c gives
// "3c"), make a 32-character lowercase hex token.
std::string freshToken() {
  std::random_device source;
  std::string token;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    const unsigned byte = source() & 0xFFu;
    token += kHex[byte >> 4];
    token += kHex[byte & 15u];
  }
  return token;
}

// The host's refusals become HTTP errors with the error line as body; the
// shell's own replies, messages included, are 200.
int statusOf(unsigned refusal) {
  if (refusal == 0) return 200;
  // KuCommonError_overflow gives 413; any other nonzero code gives 400.
  return refusal == KuCommonError_overflow ? 413 : 400;
}

vorn_web_reply answerShellRequest(const vorn_web_request& request) {
  vorn_web_reply reply;
  unsigned refusal = 0;
  reply.body = answerWithinLimits(page().shell, request.body, page().limits, &refusal);
  reply.status = statusOf(refusal);
  return reply;
}

}  // namespace

int startTuningPage(KuShell* shell, const HttpOptions& options) {
  page().shell = shell;
  page().limits = options.limits;
  vorn_web_config config;
  config.program = "tuning_host";
  config.address = options.address;
  config.port = options.port;
  config.assets = tuning_page_assets();
  config.routes.push_back({"POST", "/api/shell", answerShellRequest});
  // Same byte bound that answerWithinLimits applies to a request text.
  config.max_body = options.limits.maxLineBytes;
  if (options.requireToken) config.token = freshToken();
  const int32_t started = vorn_web_start(config);
  if (started == -2)
    std::fprintf(stderr, "tuning_host: cannot listen on %s\n", options.address.c_str());
  else if (started != 0)
    std::fprintf(stderr, "tuning_host: cannot start the tuning page\n");
  // A bind failure (-2) and any other failure both become 1.
  return started == 0 ? 0 : 1;
}

void stopTuningPage() { vorn_web_stop(); }
