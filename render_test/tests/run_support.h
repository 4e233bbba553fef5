// Runs plinthar and other programs as child processes, and a private headless compositor.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Starts `args` in `cwd` with `env` added to (or, with an empty value, removed from)
// this process's environment; output goes to the given files.
pid_t start_program(const std::vector<std::string>& args, const EnvList& env, const std::string& cwd,
                    const std::string& out_file, const std::string& err_file);
// Runs to completion, at most `timeout_s` seconds (then killed: status 128 + SIGKILL).
RunResult run_program(const std::vector<std::string>& args, const EnvList& env = {}, const std::string& cwd = ".",
                      int timeout_s = 120);
int wait_for_exit(pid_t pid, int timeout_s);
std::string read_file(const std::string& path);
std::string make_temp_dir(const char* stem);
void remove_tree(const std::string& dir);

// Environment every plinthar run gets: the validation layer on, and the loader
// reporting that it inserted it, so a run without the layer is noticed.
EnvList validation_env();
// Fails the test when the run shows a validation message or the layer was not loaded.
void expect_validation_clean(const RunResult& r);

// A headless compositor with its own runtime folder and socket, stopped by its process id.
struct HeadlessCompositor {
  std::string runtime_dir;
  std::string socket = "plinthar-test";
  pid_t pid = -1;

  bool start();
  void stop();
  EnvList env() const;  // XDG_RUNTIME_DIR and WAYLAND_DISPLAY for clients
};

// Paths of the built programs, from the build system.
std::string plinthar_path();
std::string plinthar_frozen_path();
std::string test_data_dir();

// LD_PRELOAD of the driver and validation layer (and the ASan option that allows it).
const EnvList& driver_preload_env();
// Standard error without the loader's own report lines.
std::string program_err(const std::string& err);
// Runs plinthar with the validation layer and `env` added.
RunResult run_plinthar(const std::vector<std::string>& args, const EnvList& env = {}, const std::string& cwd = ".");
