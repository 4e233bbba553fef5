/*
 * Helpers for tests that run programs as child processes. start_program spawns a program in a
 * given folder with a merged environment, standard input from /dev/null and its output sent to
 * files. run_program wraps start_program with a private temporary folder for those files, a
 * timeout and cleanup. run_plinthar adds the validation and preload settings before calling
 * run_program. HeadlessCompositor starts a compositor in its own runtime folder and waits until it
 * is ready; env gives clients the variables they need to reach it, and stop ends the compositor
 * and removes the folder.
 */
#include "run_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Copies this process's environment into a sorted map, then applies the extra pairs in order. A
// later pair for the same key wins, and an empty value removes the variable, so {"DISPLAY", ""}
// leaves DISPLAY unset in the child. Entries without '=' are dropped.
std::vector<std::string> merged_environment(const EnvList& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : extra) {
    if (value.empty())
      vars.erase(key);
    else
      vars[key] = value;
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

// The returned pointers refer into strings, so strings must outlive every use of them. The final
// null entry is what the spawn call expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& args, const EnvList& env, const std::string& cwd,
                    const std::string& out_file, const std::string& err_file) {
  // The copies are non-const so that data() yields writable pointers, and they stay alive until
  // posix_spawnp has run.
  std::vector<std::string> argv_strings = args;
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a child that reads it gets end of file instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added. The output files are therefore opened relative
  // to this process's folder before the child moves to cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], so a bare name such as "weston" works. Any spawn
  // failure is reported as -1.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Polls every 10 ms so the deadline can be enforced; after the deadline the child gets SIGKILL and
// is reaped. The result is the exit code, or 128 plus the signal number (137 after SIGKILL), or -1
// otherwise.
int wait_for_exit(pid_t pid, int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// mkdtemp fills in the XXXXXX in place. On failure this returns an empty string, and remove_tree
// then does nothing with it.
std::string make_temp_dir(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  chmod(pattern.c_str(), 0700);
  return pattern;
}

// Errors are ignored so that cleanup never fails a test, and an empty name is skipped.
void remove_tree(const std::string& dir) {
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

RunResult run_program(const std::vector<std::string>& args, const EnvList& env, const std::string& cwd, int timeout_s) {
  const std::string dir = make_temp_dir("plinthar-run");
  RunResult r;
  const pid_t pid = start_program(args, env, cwd, dir + "/out", dir + "/err");
  // If spawning fails, status keeps its default of -1 and the missing output files read as empty
  // strings.
  if (pid > 0) r.status = wait_for_exit(pid, timeout_s);
  r.out = read_file(dir + "/out");
  r.err = read_file(dir + "/err");
  remove_tree(dir);
  return r;
}

EnvList validation_env() {
  return {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"}, {"VK_LOADER_DEBUG", "layer"}};
}

// The loader's debug line proves the layer was inserted. Any of the marks in the combined output
// fails the test and prints everything.
void expect_validation_clean(const RunResult& r) {
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("Insert instance layer \"VK_LAYER_KHRONOS_validation\""), std::string::npos)
      << "validation layer not loaded\n"
      << r.err;
  for (const char* mark : {"Validation Error", "Validation Warning", "VUID-", "Validation Performance"}) {
    EXPECT_EQ(all.find(mark), std::string::npos) << "validation message:\n" << all;
  }
}

// Blanking WAYLAND_DISPLAY and DISPLAY removes them from the compositor's environment. The loop
// polls up to 1000 times at 10 ms intervals for both the socket lock file and the desktop-shell
// line in the log, then waits 300 ms more. It returns false if the compositor exits first or never
// becomes ready.
bool HeadlessCompositor::start() {
  runtime_dir = make_temp_dir("plinthar-weston");
  if (runtime_dir.empty()) return false;
  pid = start_program({"weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--idle-time=0",
                       "--width=800", "--height=600", "--socket=" + socket},
                      {{"XDG_RUNTIME_DIR", runtime_dir}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}, runtime_dir,
                      runtime_dir + "/weston.out", runtime_dir + "/weston.log");
  if (pid <= 0) return false;
  const std::string lock = runtime_dir + "/" + socket + ".lock";
  for (int i = 0; i < 1000; ++i) {
    // The shell client announces itself in the log once the desktop is up.
    if (access(lock.c_str(), F_OK) == 0 &&
        read_file(runtime_dir + "/weston.log").find("weston-desktop-shell") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return true;
    }
    // Reaping an exited compositor here also resets pid, so stop will not signal it.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Sends SIGTERM and allows up to 10 s for the compositor to exit. Because pid is reset afterwards,
// a second call only removes the folder again.
void HeadlessCompositor::stop() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    if (wait_for_exit(pid, 10) < 0) kill(pid, SIGKILL);
    pid = -1;
  }
  remove_tree(runtime_dir);
}

EnvList HeadlessCompositor::env() const { return {{"XDG_RUNTIME_DIR", runtime_dir}, {"WAYLAND_DISPLAY", socket}}; }

std::string plinthar_path() { return PLINTHAR_PATH; }
std::string plinthar_frozen_path() { return PLINTHAR_FROZEN_PATH; }
std::string test_data_dir() { return PLINTHAR_TEST_DATA; }

// Built once, on the first call. Any ASAN_OPTIONS already set are kept and
// verify_asan_link_order=0 is appended, so "detect_leaks=1" becomes
// "detect_leaks=1:verify_asan_link_order=0".
const EnvList& driver_preload_env() {
  // The loader unloads the driver and the layer when the instance goes; a leak
  // report from inside them would then have no module name. The preloaded
  // helper keeps them mapped to the end.
  static const EnvList env = [] {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options = asan ? asan : "";
    if (!asan_options.empty()) asan_options += ":";
    asan_options += "verify_asan_link_order=0";
    return EnvList{{"LD_PRELOAD", PLINTHAR_KEEP_LOADED}, {"ASAN_OPTIONS", asan_options}};
  }();
  return env;
}

// A line is dropped when it is empty or when everything before "LAYER:" is upper-case letters, '|'
// and spaces. For example, "INFO | LAYER: x" is dropped but "error: LAYER: x" is kept.
std::string program_err(const std::string& err) {
  std::istringstream in(err);
  std::string line, out;
  while (std::getline(in, line)) {
    // Loader lines read "LAYER: ..." or "LEVEL | LAYER: ..."; the loader also
    // leaves empty lines, which plinthar never writes to standard error.
    const size_t mark = line.find("LAYER:");
    const bool loader =
        line.empty() || (mark != std::string::npos &&
                         line.substr(0, mark).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ| ") == std::string::npos);
    if (!loader) out += line + "\n";
  }
  return out;
}

// merged_environment lets the last pair for a key win, so this order sets priority: validation
// settings first, then the preload pair, then the caller's variables.
RunResult run_plinthar(const std::vector<std::string>& args, const EnvList& env, const std::string& cwd) {
  std::vector<std::string> argv{plinthar_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The caller's variables come last so they can replace the preload list.
  EnvList all = validation_env();
  all.insert(all.end(), driver_preload_env().begin(), driver_preload_env().end());
  all.insert(all.end(), env.begin(), env.end());
  return run_program(argv, all, cwd);
}
