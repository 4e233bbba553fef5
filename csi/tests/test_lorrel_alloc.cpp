// Fails every allocation of one lorrel run in turn: each failure must end in
// the decoder's own error paths, never in an escaped exception or a crash.
#include <filesystem>
#include <fstream>
#include <new>

#include "alloc_fail.h"
#include "csi_fixture.h"
#include "decoder.h"

namespace fs = std::filesystem;

namespace {

struct lorrel_alloc : fixture::temp_dir_test {};

std::vector<std::uint8_t> small_capture() {
  std::vector<std::uint8_t> out;
  for (std::uint8_t station : {1}) {
    for (std::uint32_t i = 0; i < 2; ++i) {
      auto h = fixture::header(4, i + 1, 1000 + 500 * i);
      fixture::set_mac(h, station);
      fixture::append(out, fixture::record(h));
    }
  }
  return out;
}

// Runs lorrel on cap.bin with the n-th allocation failing (0: none).
int run_failing_at(long n, std::string& out, bool& escaped, bool& failed) {
  char prog[] = "lorrel", input[] = "cap.bin";
  char* argv[] = {prog, input, nullptr};
  int status = 0;
  escaped = false;
  failed = false;
  out = fixture::capture([&] {
    vorn::test::AllocFailScope scope(n);
    try {
      status = csi_main_decoder(2, argv);
    } catch (...) {
      escaped = true;
    }
    failed = vorn::test::alloc_failed();
  });
  return status;
}

}  // namespace

TEST_F(lorrel_alloc, EveryFailedAllocationEndsCleanly) {
  const auto bytes = small_capture();
  std::ofstream("cap.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  bool escaped = false, failed = false;
  ASSERT_EQ(run_failing_at(0, out, escaped, failed), 0);
  const std::string clean_times = [] {
    std::ifstream in("temp/cap.bin/021122334401_time.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  ASSERT_FALSE(clean_times.empty());

  long n = 1;
  for (; n < 100000; ++n) {
    fs::remove_all("temp");
    const int status = run_failing_at(n, out, escaped, failed);
    if (!failed) break;  // past the last allocation of the run
    if (out.find("fail to get Rx buffer") != std::string::npos) {
      EXPECT_EQ(status, -2) << "allocation " << n << ": the parser could not start";
    }
    EXPECT_FALSE(escaped) << "allocation " << n << ": an exception left csi_main_decoder";
    // Clean ends: success (a failure the run absorbed, or a dropped record
    // reported by the parser), an unreadable input, or outputs that were not written.
    EXPECT_TRUE(status == 0 || status == -1 || status == -2 || status == kCsiDecoderWriteFailed)
        << "allocation " << n << ": status " << status << "\n"
        << out;
    if (status != 0) {
      EXPECT_NE(out.find("***"), std::string::npos) << "allocation " << n << ": failed without a message\n" << out;
    }
  }
  EXPECT_GT(n, 10);  // the run does allocate
  std::printf("%ld allocations in the run, each failed once\n", n - 1);
  // Nothing is left behind that spoils the next run.
  fs::remove_all("temp");
  ASSERT_EQ(run_failing_at(0, out, escaped, failed), 0);
  std::ifstream in("temp/cap.bin/021122334401_time.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), clean_times);
}
