// The command-line tool, callable in-process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/instant.h"
#include "torvex/output.h"

namespace torvex::cli {

// The data directory used when TORVEX_DIR is unset or empty.
inline constexpr std::string_view kDefaultDir = "/home/pandoril/.torvex/";

struct Env {
  FileSystem* fs;
  Clock* clock;
  Output* out;  // standard output
  Output* err;  // standard error
  // The value of TORVEX_DIR, or null when it is unset.
  const char* torvex_dir = nullptr;
  // When false, the store is left in memory when Run returns: the process is
  // about to end, and the system takes the memory back at once, where giving
  // back a large store piece by piece costs a noticeable part of a listing.
  bool release_store = true;
};

// Runs one command. `args` are the arguments after the program name. Gives
// the exit status: 0 after a normal end, 2 after the failure exit.
int Run(const std::vector<std::string>& args, const Env& env);

// The timer number as given on the command line: an optional sign and decimal
// digits, within the range of a signed 64-bit integer. The failure text is
// `timer number: parsing "<arg>": <reason>`.
Result<int64_t> ParseTimerNumber(std::string_view arg);

// `s` between double quotes, with a double quote, a backslash and characters
// that cannot be printed written as backslash escapes.
std::string QuoteArg(std::string_view s);

}  // namespace torvex::cli
