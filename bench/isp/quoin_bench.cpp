// The shell against the least JSON work a request needs: parse the request
// once and write a reply of the same shape once (the reply built beforehand,
// so the baseline does no shell work at all). Both sides take the same request
// texts; run with --benchmark_enable_random_interleaving and repetitions so the
// two alternate within each repetition (bench/isp/quoin_ratio.py does so).
// items_per_second and per_item count request items, the time column batches.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "key_census.h"
#include "quoin_host.h"

namespace {

using Json = nlohmann::ordered_json;

struct Host {
  QuoinHost handles;
  KuShell* shell = nullptr;
  Host() {
    KuCommonTracer_setLevel(KuCommonTracerHandle, 4);
    if (quoinHost_open(&handles)) std::abort();
    shell = handles.shell;
    ask(R"({"category":"IPT","key":"isStream","value":{"current":true}})");
  }
  ~Host() { quoinHost_close(&handles); }
  std::string ask(const std::string& request) {
    char* reply = nullptr;
    KuShell_process(shell, request.c_str(), &reply);
    std::string text = reply ? reply : "";
    KuShell_freeReply(&reply);
    return text;
  }
};

Host& host() {
  static Host instance;
  return instance;
}

std::string item(const std::string& category, const std::string& key, const std::string& current = "") {
  std::string text = R"({"category":")" + category + R"(","key":")" + key + '"';
  if (!current.empty()) text += R"(,"value":{"current":)" + current + "}";
  return text + "}";
}

std::string array(const std::vector<std::string>& items) {
  std::string text = "[";
  for (const std::string& one : items) text += (text.size() > 1 ? "," : "") + one;
  return text + "]";
}

const std::string kRead = R"({"category":"AE_3","key":"setPoint","permission":"rw"})";
const std::string kWrite = R"({"category":"AE_3","key":"setPoint","value":{"current":45.5},"permission":"rw"})";

// 50 reads of one block interleaved with 50 writes of another.
std::vector<std::string> batch100() {
  std::vector<std::string> items;
  for (int i = 0; i < 100; ++i)
    items.push_back(i % 2 ? item("WB", "gain", "[1.5,1.0,1.0,1.25]") : item("AE_3", "tolerance"));
  return items;
}

// Six writes to each of five blocks in turn: five pushes.
std::vector<std::string> writes30() {
  const char* blocks[][3] = {{"AE_3", "setPoint", "40.5"},
                             {"WB", "gain", "[1.5,1.0,1.0,1.25]"},
                             {"CCM", "ccOffset", "[1,2,3]"},
                             {"EE", "srcStrength", "7"},
                             {"GC", "isStandard", "true"}};
  std::vector<std::string> items;
  for (const auto& block : blocks)
    for (int i = 0; i < 6; ++i) items.push_back(item(block[0], block[1], block[2]));
  return items;
}

// One read of every key of every registered category but the database export.
std::vector<std::string> everyKey() {
  std::vector<std::string> items;
  for (const Block& block : kBlocks)
    for (const KeySpec& key : parseKeys(block.keys))
      if (key.name != "setting") items.push_back(item(block.category, key.name));
  return items;
}

struct Request {
  std::string text;
  size_t items;
};

void count(benchmark::State& state, size_t items) {
  const auto total = static_cast<int64_t>(state.iterations() * items);
  state.SetItemsProcessed(total);
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void shell(benchmark::State& state, const Request& request) {
  Host& h = host();
  for (auto _ : state) {
    char* reply = nullptr;
    KuShell_process(h.shell, request.text.c_str(), &reply);
    benchmark::DoNotOptimize(reply);
    KuShell_freeReply(&reply);
  }
  count(state, request.items);
}

void json(benchmark::State& state, const Request& request) {
  const Json reply = Json::parse(host().ask(request.text));
  for (auto _ : state) {
    Json parsed = Json::parse(request.text);
    benchmark::DoNotOptimize(parsed);
    std::string out = reply.dump();
    benchmark::DoNotOptimize(out);
  }
  count(state, request.items);
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void registerPair(const char* name, const Request& request) {
  for (const bool isShell : {true, false}) {
    const std::string full = std::string(isShell ? "Shell/" : "Json/") + name;
    benchmark::RegisterBenchmark(
        full.c_str(),
        [request, isShell](benchmark::State& state) { isShell ? shell(state, request) : json(state, request); })
        ->ComputeStatistics("min", minimum)
        ->ComputeStatistics("max", maximum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerPair("read", {kRead, 1});
  registerPair("write", {kWrite, 1});
  const auto b100 = batch100();
  registerPair("batch100", {array(b100), b100.size()});
  const auto w30 = writes30();
  registerPair("writes30x5", {array(w30), w30.size()});
  const auto all = everyKey();
  registerPair("everyKey", {array(all), all.size()});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
