// torvex with every flush to stable storage left out, for the benchmark
// only: the difference to torvex is what the flushes cost. Never install or
// use it on data that matters.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "tool_output.h"
#include "torvex/output.h"

namespace {

class NoSyncFileSystem final : public torvex::FileSystemWrapper {
 public:
  explicit NoSyncFileSystem(torvex::FileSystem& fs) : FileSystemWrapper(fs) {}
  torvex::Status Sync(const torvex::File&) override { return torvex::Status::Ok(); }
  torvex::Status SyncDir(const std::string&) override { return torvex::Status::Ok(); }
  void StatEach(const std::string& dir, const std::vector<std::string>& names,
                std::vector<torvex::Result<torvex::FileStatus>>& out) override {
    target().StatEach(dir, names, out);
  }
};

}  // namespace

int main(int argc, char** argv) {
  torvex::PosixFileSystem posix;
  NoSyncFileSystem fs(posix);
  torvex::SystemClock clock;
  torvex::FdOutput out(1);
  torvex::FdOutput err(2);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  torvex::app::Env env{&fs,
                       &clock,
                       &out,
                       &err,
                       std::getenv("TORVEX_DIR"),
                       std::getenv("HOME"),
                       std::getenv("NO_COLOR"),
                       std::getenv("TERM"),
                       isatty(1) == 1,
                       isatty(2) == 1,
                       torvex::app::TerminalWidth(1, std::getenv("COLUMNS"))};
  env.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
  return torvex::app::Run(args, env);
}
