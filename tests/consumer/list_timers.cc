// Prints the timers of the data directory given as the only argument as
// `torvex-cui ls` does: the lines about data files that could not be read,
// then "@<number>: <data line>" for each timer, oldest first.
#include <torvex/store_dir.h>
#include <torvex/torvex.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_timers DATA_DIRECTORY\n");
    return 2;
  }
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  // Under the shared lock the tool takes, or without it when it cannot be
  // taken, as torvex-cui ls reads.
  torvex::StoreDir::Options how;
  how.access = torvex::StoreAccess::kRead;
  how.read_unlocked = true;
  auto opened = torvex::StoreDir::Open(fs, argv[1], how);
  if (!opened.ok()) return 2;
  const torvex::Torvex store = torvex::Torvex::Create(argv[1], opened->env(&clock, &out));
  std::string text = out.text();
  for (const torvex::Timer& t : store.timers()) {
    text += "@" + std::to_string(t.Id) + ": " + t.ToString() + "\n";
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return 2;
  }
  return 0;
}
