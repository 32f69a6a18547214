// Prints the timers of the data directory given as the only argument as
// `torvex-cui ls` does: the lines about data files that could not be read,
// then "@<number>: <data line>" for each timer, oldest first.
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
  torvex::Torvex store = torvex::Torvex::Create(argv[1], torvex::StoreEnv{&fs, &clock, &out});
  std::string text = out.text();
  for (const torvex::Timer& t : store.GetAllTimers()) {
    text += "@" + std::to_string(t.Id) + ": " + t.ToString() + "\n";
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return 2;
  }
  return 0;
}
