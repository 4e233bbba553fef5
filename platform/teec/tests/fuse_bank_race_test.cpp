// Two writers programming the same blank fuse bank at the same moment: the
// bank takes exactly one of them, the other is refused, and the bank holds the
// winner's identifier with no side files left behind.
#include "otp_ta_sim.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kWriteCmd = 0xE00B;
constexpr uint32_t kWriteTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);

TEEC_Result write_id(const std::string& bank, const std::array<uint8_t, 8>& id) {
  OtpTaParams params{};
  params[0] = {TEEC_MEMREF_PARTIAL_INPUT, std::span<const uint8_t>(id)};
  return otp_ta_invoke(bank.c_str(), kWriteCmd, kWriteTypes, params).result;
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FuseBankRace, OfTwoConcurrentWritersExactlyOneSucceeds) {
  std::string tmpl = (fs::temp_directory_path() / "fuse-race-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const std::array<std::array<uint8_t, 8>, 2> ids = {{{1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}}};

  // Many rounds, each on a fresh blank bank, so the two writers overlap in
  // some of them whatever the scheduler does.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string bank = (dir / ("bank" + std::to_string(round))).string();
    std::atomic<int> ready{0};
    std::array<TEEC_Result, 2> results{};
    std::vector<std::thread> writers;
    for (size_t w = 0; w < 2; ++w)
      writers.emplace_back([&, w] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        results[w] = write_id(bank, ids[w]);
      });
    for (auto& t : writers) t.join();

    const int successes = (results[0] == TEEC_SUCCESS) + (results[1] == TEEC_SUCCESS);
    ASSERT_EQ(successes, 1) << std::hex << results[0] << " " << results[1];
    const size_t winner = results[0] == TEEC_SUCCESS ? 0 : 1;
    EXPECT_EQ(results[1 - winner], TEEC_ERROR_BAD_STATE);
    Bytes expected(ids[winner].begin(), ids[winner].end());
    expected.push_back(1);
    EXPECT_EQ(read_file(bank), expected);
  }
  // Only the banks and their lock files: no side file survives a write.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find('.') == std::string::npos || name.ends_with(".lock")) << "left behind: " << name;
  }
  fs::remove_all(dir);
}

}  // namespace
