/*
 * Tests the utility layer: printing with its time and function prefixes, hex dumps, the log file
 * and its rollover, the file wrappers' argument checks and messages, command execution, and shell
 * quoting. Tests that touch the file system run inside temp_dir, which moves into a fresh
 * directory under /tmp and removes it afterwards, so relative names such as lorrel.log land there.
 * Output is compared after normalise, or raw where exact layout matters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "csi_fixture.h"
#include "vorn/csi_inout.h"
#include "vorn/csi_util.h"

namespace fs = std::filesystem;
using fixture::capture;
using fixture::normalise;

namespace {

// Gives each file-system test its own working directory for its lifetime.
struct temp_dir {
  fs::path path;
  fs::path old;
  temp_dir() {
    char tmpl[] = "/tmp/csi_util_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    path = mkdtemp(tmpl);
    old = fs::current_path();
    fs::current_path(path);
  }
  ~temp_dir() {
    // Closes the log before the directory is removed; deinit without an open log returns 0, as the
    // log test checks.
    vorn_csi_util_deinit();
    fs::current_path(old);
    fs::remove_all(path);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A default-constructed stream iterator marks end of stream, so the whole file is read.
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(Print, PrefixRules) {
  const std::string bare = capture([] { vorn_csi_util_print(nullptr, 0, "bare %d\n", 7); });
  EXPECT_EQ(bare, "bare 7\n");
  // A line number without a function gives only the time stamp.
  const std::string timed = capture([] { vorn_csi_util_print(nullptr, 5, "timed\n"); });
  EXPECT_EQ(normalise(timed), "[T] timed\n");
  const std::string named = capture([] { vorn_csi_util_print("fn", 42, "named\n"); });
  EXPECT_EQ(normalise(named), "[T] fn(L): named\n");
  // The character 7 places before ']' is the decimal point, so six digits follow it.
  EXPECT_EQ(named.substr(named.find(']') - 7, 1), ".");  // six microsecond digits
  // The raw output carries the real line number, which normalise replaced with L.
  EXPECT_NE(named.find(" fn(42): "), std::string::npos);
}

TEST(Print, OverlongTextIsCutAndKeepsLineEnd) {
  // Three times the limit, plus the newline from the format, overruns the print buffer.
  const std::string longtext(3 * VORN_CSI_PRINT_MAX, 'x');
  const std::string out = capture([&] { vorn_csi_util_print(nullptr, 0, "%s\n", longtext.c_str()); });
  // The text is cut to VORN_CSI_PRINT_MAX - 1 characters, and the last one is still the format's
  // newline.
  ASSERT_EQ(out.size(), VORN_CSI_PRINT_MAX - 1);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find_first_not_of('x'), out.size() - 1);
}

TEST(Print, VersionBanner) {
  // The banner goes through the prefixed print, so its first line is the prefix followed directly
  // by a newline; the last line expects a 64-bit build.
  const std::string out = normalise(capture([] { EXPECT_EQ(vorn_util_show_version(), 0); }));
  EXPECT_EQ(out,
            "[T] vorn_util_show_version(L): \n***********************************************\n"
            "***        VORN CIS MODULE V0.87 \t    ***\n***********************************************\n"
            "sizeof(int)=4, sizeof(long)=8 -> 64-bit system\n\n");
}

TEST(Hexdump, SeventeenBytesGiveAFullAndAPartialLine) {
  std::uint8_t data[17];
  // The bytes are ASCII 'A' (0x41) to 'Q', with the fourth replaced by an unprintable one.
  for (int i = 0; i < 17; ++i) data[i] = static_cast<std::uint8_t>(0x41 + i);
  data[3] = 0x07;  // unprintable
  const auto out = fixture::lines(capture([&] { vorn_csi_util_hexdump("T", data, 17); }));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "T(17):");
  const std::string full = "  0000: 41 42 43 07 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 " + std::string(22, ' ') +
                           "ABC.EFGHIJKLMNOP" + std::string(32, ' ');
  EXPECT_EQ(out[1], full);
  EXPECT_EQ(out[1].size(), 126u);
  // A single byte gives 11 characters, and 67 spaces bring the text to the same column 78.
  EXPECT_EQ(out[2], "  0010: 51 " + std::string(67, ' ') + "Q" + std::string(2, ' '));
  EXPECT_EQ(out[2].find('Q'), 78u);
}

TEST(Hexdump, NoTitleAndEmptyData) {
  std::uint8_t b = 0;
  // A null title with 0 bytes prints nothing, and so does an empty title with a negative length.
  EXPECT_EQ(capture([&] { vorn_csi_util_hexdump(nullptr, &b, 0); }), "");
  EXPECT_EQ(capture([&] { vorn_csi_util_hexdump("", &b, -3); }), "");
  // A title prints its line even when there is no data.
  EXPECT_EQ(capture([&] { vorn_csi_util_hexdump("E", &b, 0); }), "E(0):\n");
}

TEST(LogFile, DefaultNameFolderAndRollover) {
  temp_dir dir;
  // deinit before any init returns 0 and prints nothing.
  EXPECT_EQ(capture([] { EXPECT_EQ(vorn_csi_util_deinit(), 0); }), "");

  // A null folder and a null name open lorrel.log in the current directory.
  ASSERT_EQ(vorn_csi_util_init(nullptr, nullptr), 0);
  vorn_csi_util_print(nullptr, 0, "one\n");
  EXPECT_EQ(vorn_csi_util_deinit(), 0);
  // After deinit, printing no longer reaches the file.
  vorn_csi_util_print(nullptr, 0, "not logged\n");
  EXPECT_EQ(read_file("lorrel.log"), "one\n");

  // A folder name containing a space and a semicolon is created and used literally.
  ASSERT_EQ(vorn_csi_util_init("out dir;x", "a.log"), 0);
  vorn_csi_util_print(nullptr, 0, "two\n");
  vorn_csi_util_deinit();
  EXPECT_EQ(read_file("out dir;x/a.log"), "two\n");

  // Exactly at the threshold the log is continued, one byte more starts afresh.
  for (std::uint64_t size : {VORN_CSI_LOG_ROLLOVER, VORN_CSI_LOG_ROLLOVER + 1}) {
    // Sets the existing log to exactly the threshold, then one byte past it.
    fs::resize_file("lorrel.log", size);
    // An empty name also selects the default lorrel.log.
    ASSERT_EQ(vorn_csi_util_init(nullptr, ""), 0);
    vorn_csi_util_print(nullptr, 0, "z\n");
    vorn_csi_util_deinit();
    // At the threshold "z\n" is appended (size + 2); past it the file is restarted and holds only
    // those 2 bytes.
    EXPECT_EQ(fs::file_size("lorrel.log"), size == VORN_CSI_LOG_ROLLOVER ? size + 2 : 2u);
  }
}

TEST(LogFile, FolderUpToTheCommandLimitIsCreated) {
  temp_dir dir;
  // "mkdir -p " plus 118 characters is the longest command; one more and the
  // folder is not created, so the open fails.
  const std::string longest(118, 'f');
  // When the folder is created and the log opens, nothing is printed.
  ASSERT_EQ(capture([&] { EXPECT_EQ(vorn_csi_util_init(longest.c_str(), "a"), 0); }), "");
  vorn_csi_util_deinit();
  EXPECT_TRUE(fs::exists(longest + "/a"));
  const std::string over(119, 'g');
  // At 119 characters the folder is not created, so the open fails and both the open and init
  // report it.
  std::string out = normalise(capture([&] { EXPECT_EQ(vorn_csi_util_init(over.c_str(), "a"), -1); }));
  EXPECT_EQ(out, "[T] vorn_inout_open(L): ***Error, fail to open '" + over +
                     "/a'!\n"
                     "[T] vorn_csi_util_init(L): ***Error, can't open log file '" +
                     over + "/a'\n");
  EXPECT_FALSE(fs::exists(over));
  // A composed path over 127 characters is refused whole, never cut to another name.
  const std::string name(126, 'n');
  // "x/" plus 126 characters makes a 128-character path.
  out = normalise(capture([&] { EXPECT_EQ(vorn_csi_util_init("x", name.c_str()), -1); }));
  EXPECT_EQ(out, "[T] vorn_csi_util_init(L): ***Error, can't open log file 'x/" + name + "'\n");
  // x itself is created but left empty, so no file under a shortened name was opened.
  EXPECT_TRUE(fs::is_empty("x"));
}

TEST(LogFile, UnopenableLogIsReported) {
  temp_dir dir;
  fs::create_directory("d");
  // A directory given as the log name cannot be opened, so init returns -1.
  const std::string out = normalise(capture([] { EXPECT_EQ(vorn_csi_util_init(nullptr, "d"), -1); }));
  EXPECT_TRUE(fixture::has_line(out, "[T] vorn_csi_util_init(L): ***Error, can't open log file 'd'")) << out;
}

TEST(Inout, ArgumentChecksAndMessages) {
  temp_dir dir;
  std::uint8_t buf[4] = {};
  struct error_case {
    std::function<int()> call;
    int result;
    std::string line;
  };
  // An open handle for the cases that need a valid one.
  vorn_file f = vorn_txt_open_write("f.txt");
  ASSERT_NE(f, nullptr);
  // Read and write return -1 for a bad handle, -2 for a bad buffer and -3 for zero length; failed
  // opens return null, mapped to -9 here. A seek on null returns -1 without a message.
  const error_case cases[] = {
      {[&] { return vorn_txt_read(nullptr, buf, 4); }, -1, "[T] vorn_inout_read(L): ***Error, invalid file handle!"},
      {[&] { return vorn_txt_read(f, nullptr, 4); }, -2, "[T] vorn_inout_read(L): ***Error, invalid write pointer!"},
      {[&] { return vorn_txt_read(f, buf, 0); }, -3, "[T] vorn_inout_read(L): ***Error, invalid len=0!"},
      {[&] { return vorn_txt_write(nullptr, buf, 4); }, -1, "[T] vorn_inout_write(L): ***Error, invalid file handle!"},
      {[&] { return vorn_txt_write(f, nullptr, 4); }, -2, "[T] vorn_inout_write(L): ***Error, invalid data pointer!"},
      {[&] { return vorn_txt_write(f, buf, 0); }, -3, "[T] vorn_inout_write(L): ***Error, invalid len=0!"},
      {[&] { return vorn_txt_close_read(nullptr); }, -1, "[T] vorn_inout_close(L): ***Error, invalid file handle!"},
      {[&] { return vorn_inout_seek(nullptr, 0, SEEK_SET); }, -1, ""},
      {[&] { return vorn_txt_open_read(nullptr) ? 0 : -9; }, -9,
       "[T] vorn_inout_open(L): ***Error, invalid file name!"},
      {[&] { return vorn_txt_open_read("missing") ? 0 : -9; }, -9,
       "[T] vorn_inout_open(L): ***Error, fail to open 'missing'!"},
      {[&] { return vorn_bin_open_read(".") ? 0 : -9; }, -9, "[T] vorn_inout_open(L): ***Error, fail to open '.'!"},
  };
  for (const auto& c : cases) {
    int result = 0;
    const std::string out = normalise(capture([&] { result = c.call(); }));
    EXPECT_EQ(result, c.result) << c.line;
    // An empty expected line means the call must print nothing.
    EXPECT_EQ(out, c.line.empty() ? "" : c.line + "\n");
  }
  // The handle still works after all the refused calls.
  EXPECT_EQ(vorn_txt_write(f, "abc", 3), 3);
  EXPECT_EQ(vorn_txt_close_write(f), 0);
  // Three bytes were written; a missing file and a null name both report size 0.
  EXPECT_EQ(vorn_inout_size("f.txt"), 3u);
  EXPECT_EQ(vorn_inout_size("missing"), 0u);
  EXPECT_EQ(vorn_inout_size(nullptr), 0u);
}

TEST(Inout, ReadErrorIsNoEndOfFile) {
  temp_dir dir;
  fs::create_directory("adir");
  // fdopen over a directory's descriptor succeeds, but each read fails with EISDIR.
  vorn_file f = fdopen(open("adir", O_RDONLY), "r");  // opens, but every read fails
  ASSERT_NE(f, nullptr);
  char buf[8];
  int result = 0;
  const std::string out = normalise(capture([&] { result = vorn_txt_read(f, buf, sizeof buf); }));
  // The failed read returns -4 with the system's error text, not an end-of-file result.
  EXPECT_EQ(result, -4);
  EXPECT_EQ(out, "[T] vorn_inout_read(L): ***Error, read failed: Is a directory!\n");
  EXPECT_EQ(vorn_txt_close_read(f), 0);
}

TEST(Inout, ReadOnlyFileCanBeRead) {
  temp_dir dir;
  { std::ofstream("ro.bin") << "data"; }
  // Read-only permissions: opening for reading must not ask for write access.
  chmod("ro.bin", 0444);
  for (auto open : {vorn_txt_open_read, vorn_bin_open_read}) {
    vorn_file f = open("ro.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_ACCMODE, O_RDONLY);  // also holds when run as root
    char buf[8] = {};
    // buf was zero-filled, so the 4 bytes read form a terminated string.
    EXPECT_EQ(vorn_bin_read(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "data");
    EXPECT_EQ(vorn_bin_close_read(f), 0);
  }
}

TEST(Execute, OutputCountsAndBufferLimit) {
  char out[16];
  // "true" prints nothing, so out is empty and the result is 0.
  const std::string log = normalise(capture([&] { EXPECT_EQ(vorn_csi_util_execute("true", out, 8), 0); }));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(log,
            "[T] vorn_csi_util_execute(L): try to exec command='true'\n"
            "[T] vorn_csi_util_execute(L): will exit with ret=0!\n");
  // 16 bytes of output against a limit of 8: the result is 8, and out holds the first 8
  // characters.
  capture([&] { EXPECT_EQ(vorn_csi_util_execute("printf 0123456789abcdef", out, 8), 8); });
  EXPECT_STREQ(out, "01234567");
  // Command and output may share storage.
  std::strcpy(out, "echo hi");
  // "echo hi" yields the 3 bytes "hi\n", so the command was used before out was overwritten.
  capture([&] { EXPECT_EQ(vorn_csi_util_execute(out, out, 15), 3); });
  EXPECT_STREQ(out, "hi\n");
}

TEST(ShellQuote, EveryCharacterReachesTheCommandLiterally) {
  temp_dir dir;
  // Contains a space, ';', both kinds of quote, $( ) and backticks; without quoting, the
  // substitutions would run and create pwned.
  const std::string name = "a b;c'd\"e$(touch pwned)`x`";
  const std::string command = "mkdir -p " + vorn_shell_quote(name);
  vorn_csi_util_system(command.c_str());
  // A directory under the exact name, with no pwned file, shows that every character reached mkdir
  // as plain data.
  EXPECT_TRUE(fs::is_directory(name));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(ShellQuote, PlainNamesStayAsTheyAreOthersAreQuoted) {
  // Letters, digits and . / _ - pass unchanged. Anything else, including the empty string, a
  // tilde, a tab and non-ASCII bytes, is wrapped in single quotes, and each ' inside is written as
  // '\''.
  const struct {
    std::string text, word;
  } cases[] = {
      {"./temp/cap.bin/020000000001/", "./temp/cap.bin/020000000001/"},
      {"a-b_c.D9/x", "a-b_c.D9/x"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$x", "'$x'"},
      {"a*", "'a*'"},
      {"~/x", "'~/x'"},
      {"a\tb", "'a\tb'"},
      {"\xc3\xa9", "'\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn_shell_quote(c.text), c.word) << c.text;
}
