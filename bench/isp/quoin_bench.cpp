// Requests per second through the shell, next to the JSON library alone
// parsing and stringifying the same texts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "quoin_host.h"

namespace {

struct Host {
  QuoinHost handles;
  KuShell* shell = nullptr;
  Host()
  {
    KuCommonTracer_setLevel(KuCommonTracerHandle, 4);
    if (quoinHost_open(&handles)) std::abort();
    shell = handles.shell;
    ask(R"({"category":"IPT","key":"isStream","value":{"current":true}})");
  }
  ~Host() { quoinHost_close(&handles); }
  std::string ask(const std::string& request)
  {
    char* reply = nullptr;
    KuShell_process(shell, request.c_str(), &reply);
    std::string text = reply ? reply : "";
    KuShell_freeReply(&reply);
    return text;
  }
};

Host& host()
{
  static Host instance;
  return instance;
}

const std::string kRead = R"({"category":"AE_3","key":"setPoint","permission":"rw"})";
const std::string kWrite = R"({"category":"AE_3","key":"setPoint","value":{"current":45.5},"permission":"rw"})";

std::string batch()
{
  std::string text = "[";
  for (int i = 0; i < 100; ++i) {
    if (i) text += ',';
    text += i % 2 ? R"({"category":"WB","key":"gain","value":{"current":[1.5,1.0,1.0,1.25]}})"
                  : R"({"category":"AE_3","key":"tolerance"})";
  }
  return text + "]";
}
const std::string kBatch = batch();

void shell(benchmark::State& state, const std::string& request)
{
  Host& h = host();
  for (auto _ : state) {
    char* reply = nullptr;
    KuShell_process(h.shell, request.c_str(), &reply);
    benchmark::DoNotOptimize(reply);
    KuShell_freeReply(&reply);
  }
  state.SetItemsProcessed(state.iterations());
}

// The JSON work a request needs at the least: parse the request, stringify the reply.
void jsonOnly(benchmark::State& state, const std::string& request)
{
  const std::string replyText = host().ask(request);
  for (auto _ : state) {
    auto parsed = nlohmann::ordered_json::parse(request);
    benchmark::DoNotOptimize(parsed);
    auto reply = nlohmann::ordered_json::parse(replyText);
    std::string out = reply.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ShellRead(benchmark::State& state) { shell(state, kRead); }
void BM_JsonRead(benchmark::State& state) { jsonOnly(state, kRead); }
void BM_ShellWrite(benchmark::State& state) { shell(state, kWrite); }
void BM_JsonWrite(benchmark::State& state) { jsonOnly(state, kWrite); }
void BM_ShellBatch100(benchmark::State& state) { shell(state, kBatch); }
void BM_JsonBatch100(benchmark::State& state) { jsonOnly(state, kBatch); }

BENCHMARK(BM_ShellRead);
BENCHMARK(BM_JsonRead);
BENCHMARK(BM_ShellWrite);
BENCHMARK(BM_JsonWrite);
BENCHMARK(BM_ShellBatch100);
BENCHMARK(BM_JsonBatch100);

}  // namespace

BENCHMARK_MAIN();
