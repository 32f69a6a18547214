// torvex with every flush to stable storage left out, for the benchmark
// only: the difference to torvex is what the flushes cost. Never install or
// use it on data that matters.
#include <string>
#include <vector>

#include "app.h"
#include "torvex/file_system.h"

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
  return torvex::app::RunProcess(argc, argv, fs);
}
