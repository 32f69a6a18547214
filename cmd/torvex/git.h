// Running git for torvex sync: a child process with a controlled
// environment, its arguments passed as they are (never through a shell).
#pragma once

#include <string>
#include <vector>

#include "torvex/status.h"

namespace torvex::app {

// What a run of git gave.
struct GitRun {
  int status = -1;  // the exit status; -1 when it did not start or ended by a signal
  std::string out;  // standard output
  std::string err;  // standard error
  bool ok() const { return status == 0; }
};

// Runs git in the repository at `dir` (git -C dir ARGS...). Standard input
// is /dev/null. The environment is the process's without the variables that
// point git elsewhere (GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE and the other
// GIT_* variables), with GIT_CONFIG_NOSYSTEM=1 and GIT_CONFIG_GLOBAL=/dev/null
// (no system or user configuration), GIT_TERMINAL_PROMPT=0 (no questions),
// LC_ALL=C; every run also sets, for itself, no hooks (core.hooksPath), no
// signing, and the committer and author "torvex sync". On Linux the child
// dies with the process that started it. Fails only when git could not be
// started at all; git's own failures are in the status.
Result<GitRun> RunGit(const std::string& dir, const std::vector<std::string>& args);

}  // namespace torvex::app
