// Runs the csi_synth program and reads back what it wrote.
#include <gtest/gtest.h>
#include <vorn_version.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record_reader.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
};

// Standard output, or with `errors` standard error alone.
Result run(const std::string& args, bool errors = false) {
  Result r;
  // The order of the redirections matters: "2>&1 >/dev/null" first points standard error at the
  // pipe and then sends standard output away, so only error text is read. Otherwise standard error
  // is discarded and standard output alone is captured. The arguments go through the shell
  // unquoted.
  const std::string cmd = std::string(CSI_SYNTH_CLI) + " " + args + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  // A child killed by a signal reports -1, the same value left in place when popen fails.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A file that cannot be opened gives an empty vector, because the stream iterator equals the end
// iterator at once. The tests read "empty" as "nothing was written".
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SynthCli : public testing::Test {
 protected:
  void SetUp() override {
    // Naming the file after the current test keeps each test's output apart. Removing it first
    // stops a file left by an earlier run from passing the empty checks.
    path_ =
        testing::TempDir() + "csi_synth_cli_" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(SynthCli, HelpExplainsAndSucceeds) {
  const Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  // Only the first line of the help text is compared exactly. The option names below need only
  // appear somewhere in it.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Usage: csi_synth --out FILE [options]");
  for (const char* opt :
       {"--records", "--stations", "--format", "--bw", "--nsts", "--nrx", "--seed", "--gap-every", "--dup-every",
        "--tsf-step", "--garbage", "--split-last", "--bad-checksum-every", "--error-every"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST_F(SynthCli, VersionIsThePackageVersion) {
  const Result r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("csi_synth ") + VORN_VERSION + "\n");
}

TEST_F(SynthCli, RefusesBadArguments) {
  const char* cases[] = {
      "",  // no --out
      "--bw 30",
      "--format 6",
      "--nsts 5",
      "--nrx -1",
      "--records x",
      "--stations 0",
      "--stations 256",
      "--tsf-step 5",
      "--tsf-step :5",
      "--gap-every 0",
      "--garbage 3:x",
      "--split-last=0",
      "--taps 9",
      "--noise -1",
      "--no-such-option",
      "--pad 6",
      "--format 1,6",
      "--bw 20,30",
      "--format 1,,3",
      "--nrx 1,",
      "--format ,1",
      "stray-argument",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    // The empty case leaves out --out on purpose, because its missing --out is the error under
    // test. Every other case adds --out, so the option being tested is the only fault.
    const std::string out = *args ? " --out " + path_ : "";
    // Exit status 2 marks a refused argument, and refusing must happen before the output file is
    // created. Status 1, checked below, marks an output file that cannot be opened.
    EXPECT_EQ(run(std::string(args) + out).status, 2);
    EXPECT_TRUE(slurp(path_).empty());
  }
  EXPECT_EQ(run("--out /nonexistent-dir/x.bin").status, 1);
}

TEST_F(SynthCli, MessagesNameTheOptionOrTheReason) {
  const struct {
    const char* args;
    const char* first_line;
  } cases[] = {
      {"-S 0", "csi_synth: invalid value '0' for --stations"},
      {"--taps 9", "csi_synth: invalid value '9' for --taps"},
      {"--split-last=0", "csi_synth: invalid value '0' for --split-last"},
  };
  // Passing true captures standard error, so the exact diagnostic, including the system error
  // text, can be compared.
  const Result missing = run("--out /nonexistent-dir/x.bin", true);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "csi_synth: /nonexistent-dir/x.bin: cannot open the output file: No such file or directory\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run(std::string(c.args) + " --out " + path_, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string(c.first_line) + "\nTry 'csi_synth --help'.\n");
  }
}

TEST_F(SynthCli, OptionsShapeTheCapture) {
  const Result r = run("--out " + path_ +
                       " --records 24 --stations 3 --format 4 --bw 40 --nsts 2 --nrx 3 --seed 7 --first-id 10"
                       " --interval 500 --tsf-start 2000 --gap-every 5:3 --dup-every 8 --error-every 6:36"
                       " --bad-checksum-every 7 --garbage 9:2 --tsf-step 12:-40000 --split-last=100");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "csi_synth: wrote 24 records to " + path_ + "\n");
  const auto bytes = slurp(path_);
  size_t tail = 0;
  const auto recs = reader::parse(bytes, &tail);
  // Twenty-four records are written, but --split-last=100 cuts the last one to 100 bytes. The
  // parser frames 23 records and reports those 100 bytes as the unframed tail.
  ASSERT_EQ(recs.size(), 23u);
  EXPECT_EQ(tail, 100u);
  uint32_t missing = 0, duplicates = 0, errors = 0, bad_sums = 0, skipped = 0, reversals = 0;
  uint32_t turn = 0, station = 0;
  uint64_t last_tsf[3] = {};
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& rec = recs[i];
    EXPECT_EQ(rec.format_type, 4);
    EXPECT_EQ(rec.subcarriers, 128);
    EXPECT_EQ(rec.bandwidth, 0x8);
    EXPECT_EQ(rec.sts, 2);
    EXPECT_EQ(rec.rx, 3);
    // Four bytes per word times streams, chains and subcarriers: 4 * 2 * 3 * 128 = 3072.
    EXPECT_EQ(rec.data_bytes, 4 * 2 * 3 * 128);
    // Every eighth record is a duplicate, so it keeps the station of the record before it and turn
    // does not advance. Indices 0 to 6 give stations 0,1,2,0,1,2,0, and index 7 repeats station 0.
    if ((i + 1) % 8 != 0) station = turn++ % 3;  // a duplicate repeats the previous station
    EXPECT_EQ(rec.peer_mac[5], station + 1);
    errors += rec.error == 36;
    bad_sums += !rec.checksum_ok();
    skipped += rec.skipped_before;
    if (i > 0) {
      // Masking with 0xFFFF keeps the difference correct if the 16-bit id wraps. A difference of 0
      // counts as a duplicate, and a difference of d > 1 means d - 1 ids are missing.
      const uint32_t d = (rec.global_id - recs[i - 1].global_id) & 0xFFFF;
      duplicates += d == 0;
      missing += d > 1 ? d - 1 : 0;
    }
    // Time is compared per station, so only a step backwards within one station counts as a
    // reversal.
    reversals += rec.rx_time < last_tsf[station];
    last_tsf[station] = rec.rx_time;
  }
  EXPECT_EQ(recs[0].global_id, 10u);
  EXPECT_EQ(recs[0].rx_time, 2000u);
  EXPECT_EQ(recs[1].rx_time, 3000u);
  EXPECT_EQ(recs[3].rx_time, 2500u);
  EXPECT_EQ(missing, 4u * 3);  // gaps before records 5, 10, 15 and 20 (counted from 1)
  EXPECT_EQ(duplicates, 2u);   // records 8 and 16; 24 is cut short and not framed
  EXPECT_EQ(skipped, 4u);      // two garbage bytes before records 9 and 18
  EXPECT_EQ(errors, 3u);       // records 6, 12, 18; 24 is a duplicate
  EXPECT_EQ(bad_sums, 4u);     // records 7, 14, 21 and the duplicate of 7
  EXPECT_EQ(reversals, 1u);    // record 12 steps its station back by 40 ms
}

TEST_F(SynthCli, HeaderFieldsAndMalformedRecords) {
  ASSERT_EQ(run("--out " + path_ +
                " --records 6 --header-len 96 --pad 8 --no-checksum --features 1 --trigger-mode 0x11"
                " --no-data-every 3 --short-every 5")
                .status,
            0);
  const auto recs = reader::parse(slurp(path_));
  ASSERT_EQ(recs.size(), 5u);  // the fifth record is one word short and not framed
  const uint32_t ids[] = {1, 2, 3, 4, 6};
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    // With --no-data-every 3, ids divisible by 3 carry no subcarriers and no data words.
    const bool empty = ids[i] % 3 == 0;
    EXPECT_EQ(recs[i].global_id, ids[i]);
    EXPECT_EQ(recs[i].header_len, 96);
    EXPECT_EQ(recs[i].features, 1);
    EXPECT_EQ(recs[i].trigger_mode, 0x11);
    // --no-checksum leaves the data checksum field at zero in every record.
    EXPECT_EQ(recs[i].data_checksum, 0);
    EXPECT_EQ(recs[i].subcarriers, empty ? 0 : 64);
    // Each record with data has 64 words of 4 bytes plus the 8 bytes of --pad: 4 * 64 + 8 = 264.
    EXPECT_EQ(recs[i].data_bytes, empty ? 0 : 4 * 64 + 8);
    // The unframed fifth record is reported as 80 + 4 * 63 = 332 bytes skipped before record 6.
    EXPECT_EQ(recs[i].skipped_before, ids[i] == 6 ? 80u + 4 * 63 : 0u);
  }
}

TEST_F(SynthCli, ListsGiveEachStationItsOwnShape) {
  // Each list is applied to the stations in turn and repeats when it runs out. Formats 1,3,5 give
  // station 4 format 1 again, bandwidths 20,40 give 64 and 128 subcarriers, and chains alternate
  // 1,2.
  ASSERT_EQ(run("--out " + path_ + " --records 8 --stations 4 --format 1,3,5 --bw 20,40 --nrx 1,2 --nsts 2").status, 0);
  const auto recs = reader::parse(slurp(path_));
  ASSERT_EQ(recs.size(), 8u);
  const uint8_t formats[] = {1, 3, 5, 1};
  const uint16_t subcarriers[] = {64, 128, 64, 128};
  const uint8_t chains[] = {1, 2, 1, 2};
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t s = i % 4;
    EXPECT_EQ(recs[i].peer_mac[5], s + 1);
    EXPECT_EQ(recs[i].format_type, formats[s]);
    EXPECT_EQ(recs[i].subcarriers, subcarriers[s]);
    EXPECT_EQ(recs[i].rx, chains[s]);
    EXPECT_EQ(recs[i].sts, 2);
    EXPECT_EQ(recs[i].data_bytes, 4u * 2 * chains[s] * subcarriers[s]);
  }
}

// With no streams the records carry no words, so the listing is exact.
TEST_F(SynthCli, ListingNamesEveryRecord) {
  const Result r = run("--out " + path_ +
                       " --records 6 --stations 2 --nsts 0 --gap-every 3:2 --dup-every 4 --garbage 5:3"
                       " --error-every 2 --split-last --list");
  ASSERT_EQ(r.status, 0);
  // Each offset is the previous offset plus the bytes written plus any garbage: 240 + 80 + 3 =
  // 323. With no value, --split-last writes 40 of the last record's 80 bytes.
  EXPECT_EQ(r.out,
            "index,offset,length,written,garbage,station,global_id,rx_time,error,checksum,event\n"
            "0,0,80,80,0,0,1,1000000,0,0x0000,\n"
            "1,80,80,80,0,1,2,1001000,21,0x0000,\n"
            "2,160,80,80,0,0,5,1010000,0,0x0000,\n"
            "3,240,80,80,0,0,5,1010000,0,0x0000,duplicate\n"
            "4,323,80,80,3,1,6,1011000,0,0x0000,\n"
            "5,403,80,40,0,0,9,1020000,30,0x0000,split\n");
  // The file length is the last offset plus the bytes written for that record: 403 + 40 = 443.
  EXPECT_EQ(slurp(path_).size(), 443u);
}

}  // namespace
