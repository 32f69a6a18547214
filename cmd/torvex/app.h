// The tool for people at a terminal, callable in-process.
#pragma once

#include <string>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/instant.h"
#include "torvex/output.h"

namespace torvex::app {

// What a run of the tool works with. The pointers must outlive the run; the
// strings are the values of environment variables, null when unset.
struct Env {
  FileSystem* fs;
  Clock* clock;
  Output* out;                       // standard output: results
  Output* err;                       // standard error: messages, warnings, failures
  const char* torvex_dir = nullptr;  // TORVEX_DIR
  const char* home = nullptr;        // HOME
  const char* no_color = nullptr;    // NO_COLOR
  const char* term = nullptr;        // TERM
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  int terminal_width = 0;                 // columns of the terminal; 0 when unknown
  const char* xdg_config_home = nullptr;  // XDG_CONFIG_HOME
};

// Runs one command; `args` are the arguments after the program name. Gives
// the exit status: 0 on success, 1 when `check` found something, 2 on a
// usage error or a failure.
int Run(const std::vector<std::string>& args, const Env& env);

// Runs the process's command line (`argc`, `argv` as main gets them) on `fs`,
// with the system clock, standard output and error, and the environment and
// terminals of the process: what main does (the bench's build gives a file
// system without flushes).
int RunProcess(int argc, char** argv, FileSystem& fs);

}  // namespace torvex::app
