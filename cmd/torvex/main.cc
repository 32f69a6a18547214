/*
 * Runs the whole program on the real POSIX file system and returns its exit code.
 */
#include "app.h"
#include "torvex/file_system.h"

int main(int argc, char** argv) {
  torvex::PosixFileSystem fs;
  return torvex::app::RunProcess(argc, argv, fs);
}
