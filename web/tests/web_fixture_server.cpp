// Serves the fixture page and pushes a counting "tick" event every 50 ms
// until Ctrl-C: the browser test of the web layer runs against it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <span>
#include <string>
#include <thread>

#include "vorn/web.h"

std::span<const vorn_web_asset> web_fixture_assets();

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }
}  // namespace

int main() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  vorn_web_config config;
  config.program = "web_fixture_server";
  config.assets = web_fixture_assets();
  if (vorn_web_start(config) != 0) return 1;
  for (int tick = 0; !g_stop; ++tick) {
    vorn_web_publish("tick", std::to_string(tick));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return vorn_web_stop() == 0 ? 0 : 1;
}
