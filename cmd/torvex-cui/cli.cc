#include "cli.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "torvex/store_dir.h"
#include "torvex/text.h"
#include "torvex/torvex.h"

namespace torvex::cli {

namespace {

constexpr std::string_view kUsage =
    "usage: torvex-cui COMMAND [NUMBER] [TAG...]\n"
    "\n"
    "  ls                 list every timer, oldest first, numbered down to 1\n"
    "  start              start a new timer, stopping the running one\n"
    "  stop               stop the newest timer\n"
    "  tag NUMBER TAG...  add tags to timer NUMBER (1 is the newest)\n"
    "  untag NUMBER TAG...  remove tags from timer NUMBER\n"
    "\n"
    "NUMBER is a decimal integer; each TAG argument is one tag, taken as it is.\n"
    "The data directory is $TORVEX_DIR when set and not empty, else\n"
    "/home/pandoril/.torvex/; timers are kept in its data/ folder.\n";

void AppendHex(std::string& out, unsigned v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

// Decodes one UTF-8 sequence at s[i]; gives its length (0 if invalid) and code point.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  uint32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The format characters (general category Cf, Unicode 15.0) outside the
// ranges IsUnprintable names itself: they do not show either.
struct CodeRange {
  uint32_t first, last;
};
constexpr CodeRange kFormatCharacters[] = {
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// Code points outside ASCII that are written as escapes: C1 controls, the
// white space and format characters that would not show, and non-characters.
bool IsUnprintable(uint32_t cp) {
  if (cp <= 0x9F || cp == 0xA0 || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
      (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 ||
      cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp & 0xFFFE) == 0xFFFE ||
      (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) {
    return true;
  }
  for (const CodeRange& r : kFormatCharacters) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

int Panic(const Env& env, std::string_view text) {
  (void)env.out->Flush();
  env.err->Write("panic: ");
  env.err->Write(text);
  env.err->Write("\n");
  (void)env.err->Flush();
  return 2;
}

struct Command {
  std::string_view word;
  bool writes;
  // Null for ls: the listing is made by Torvex::List without opening a
  // store, so no timer is kept in memory for it.
  Status (*run)(Torvex& store, int64_t number, const std::vector<std::string>& tags, Output& out);
};

Status Start(Torvex& store, int64_t, const std::vector<std::string>&, Output&) {
  return store.StartTimer().status;
}

Status Stop(Torvex& store, int64_t, const std::vector<std::string>&, Output&) {
  return store.StopTimer().status;
}

Status Tag(Torvex& store, int64_t number, const std::vector<std::string>& tags, Output&) {
  return store.AddTagsToTimer(number, tags).status;
}

Status Untag(Torvex& store, int64_t number, const std::vector<std::string>& tags, Output&) {
  return store.RemoveTagsFromTimer(number, tags).status;
}

// The store of a run that leaves it in memory (Env::release_store), kept
// reachable from here so that leak checkers see it as in use.
Torvex* left_in_memory = nullptr;

constexpr Command kCommands[] = {
    {"ls", false, nullptr}, {"start", true, Start}, {"stop", true, Stop},
    {"tag", true, Tag},     {"untag", true, Untag},
};

}  // namespace

std::string QuoteArg(std::string_view s) {
  std::string q = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          q += "\\\"";
          break;
        case '\\':
          q += "\\\\";
          break;
        case '\a':
          q += "\\a";
          break;
        case '\b':
          q += "\\b";
          break;
        case '\f':
          q += "\\f";
          break;
        case '\n':
          q += "\\n";
          break;
        case '\r':
          q += "\\r";
          break;
        case '\t':
          q += "\\t";
          break;
        case '\v':
          q += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            q += "\\x";
            AppendHex(q, c, 2);
          } else {
            q.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) {
      q += "\\x";
      AppendHex(q, c, 2);
      ++i;
    } else if (IsUnprintable(cp)) {
      q += cp > 0xFFFF ? "\\U" : "\\u";
      AppendHex(q, cp, cp > 0xFFFF ? 8 : 4);
      i += len;
    } else {
      q.append(s.substr(i, len));
      i += len;
    }
  }
  q.push_back('"');
  return q;
}

Result<int64_t> ParseTimerNumber(std::string_view arg) {
  auto fail = [arg](std::string_view reason) {
    return Status::Error("timer number: parsing " + QuoteArg(arg) + ": " + std::string(reason));
  };
  std::string_view digits = arg;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  // Digits are taken from the left: a run of digits that overflows 64 bits is
  // out of range even if something that is not a digit follows it.
  uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return fail("invalid syntax");
    const auto d = static_cast<uint64_t>(ch - '0');
    if (value > (UINT64_MAX - d) / 10) return fail("value out of range");
    value = value * 10 + d;
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (value > limit) return fail("value out of range");
  if (negative) return static_cast<int64_t>(~value + 1);
  return static_cast<int64_t>(value);
}

namespace {

int RunCommand(const std::vector<std::string>& args, const Env& env);
// Pushes out what is buffered; the exit status of a command that succeeded.
int Finish(const Env& env);

}  // namespace

int Run(const std::vector<std::string>& args, const Env& env) {
  // Whatever goes wrong ends in the failure exit, never in an abort: the
  // lock and every file are let go on the way out.
  try {
    return RunCommand(args, env);
  } catch (const std::bad_alloc&) {
    return Panic(env, "out of memory");
  } catch (const std::exception& e) {
    return Panic(env, e.what());
  }
}

namespace {

int RunCommand(const std::vector<std::string>& args, const Env& env) {
  if (args.empty()) {
    env.err->Write(kUsage);
    (void)env.err->Flush();
    return 2;
  }
  int64_t number = 0;
  if (args.size() >= 2) {
    auto parsed = ParseTimerNumber(args[1]);
    if (!parsed.ok()) return Panic(env, parsed.status().text());
    number = *parsed;
  }
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (c.word == args[0]) command = &c;
  }

  const std::string dir = FindDataDir(env.torvex_dir, std::string(kDefaultDir));

  // One command at a time changes the data directory: writers hold an
  // exclusive lock from before the store reads it until the end, readers a
  // shared one. A reader that cannot lock lists all the same.
  const bool writes = command != nullptr && command->writes;
  StoreDir::Options how;
  how.access = writes ? StoreAccess::kWrite : StoreAccess::kRead;
  how.read_unlocked = true;
  auto opened = StoreDir::Open(*env.fs, dir, how);
  if (!opened.ok()) return Panic(env, opened.status().text());
  FileSystem* fs = &opened->fs();

  if (command != nullptr && command->run == nullptr) {
    Torvex::List(dir, StoreEnv{fs, env.clock, env.out}, *env.out);
    return Finish(env);
  }

  // A command changes timer 1 (start, stop) or the timer it names (tag,
  // untag): only the timers up to that one are made; the rest are counted.
  const StoreEnv store_env{fs, env.clock, env.out};
  const bool named =
      args.size() >= 2 && command != nullptr && command->run != Start && command->run != Stop;
  const size_t newest = named && number > 1 ? static_cast<size_t>(number) : 1;
  auto owned =
      std::make_unique<Torvex>(command == nullptr ? Torvex::Create(dir, store_env)
                                                  : Torvex::CreateNewest(dir, store_env, newest));
  Torvex& store = *owned;
  struct Release {
    std::unique_ptr<Torvex>& store;
    bool release;
    ~Release() {
      if (!release) left_in_memory = store.release();
    }
  } release{owned, env.release_store};
  if (command != nullptr) {
    const std::vector<std::string> tags(
        args.begin() + std::min<std::ptrdiff_t>(std::ssize(args), 2), args.end());
    if (Status st = command->run(store, number, tags, *env.out); !st.ok()) {
      return Panic(env, st.text());
    }
  }
  return Finish(env);
}

int Finish(const Env& env) {
  if (Status st = env.out->Flush(); !st.ok()) {
    // A reader that went away (`torvex-cui ls | head -1` with SIGPIPE ignored)
    // is no reason for a message; the listing still did not all get out.
    if (st.err() == EPIPE) return 2;
    return Panic(env, st.text());
  }
  return 0;
}

}  // namespace

}  // namespace torvex::cli
