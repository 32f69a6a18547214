// torvex-cui with every flush to stable storage left out, for the benchmark
// only: the difference to torvex-cui is what the flushes cost. Never install
// or use it on data that matters.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "torvex/output.h"

namespace {

class NoSyncFileSystem final : public torvex::FileSystemWrapper {
 public:
  explicit NoSyncFileSystem(torvex::FileSystem& fs) : FileSystemWrapper(fs) {}
  torvex::Status Sync(const torvex::File&) override { return torvex::Status::Ok(); }
  torvex::Status SyncDir(const std::string&) override { return torvex::Status::Ok(); }
};

}  // namespace

int main(int argc, char** argv) {
  torvex::PosixFileSystem posix;
  NoSyncFileSystem fs(posix);
  torvex::SystemClock clock;
  torvex::FdOutput out(1);
  torvex::FdOutput err(2);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return torvex::cli::Run(args, {&fs, &clock, &out, &err, std::getenv("TORVEX_DIR"), false});
}
