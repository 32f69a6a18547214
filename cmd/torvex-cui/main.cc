/*
 * Hands the POSIX file system, system clock and descriptors 1 and 2 to Run.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "torvex/output.h"

int main(int argc, char** argv) {
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::FdOutput out(1);
  torvex::FdOutput err(2);
  // With argc 0 there is no program name to skip.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return torvex::cli::Run(args, {&fs, &clock, &out, &err, std::getenv("TORVEX_DIR"), false});
}
