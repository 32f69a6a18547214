// Fuzzes the data-line reader and writer.
//
// The whole input is read as one line. Then the input is cut at line feeds:
// the first piece is read as a line, and every further piece is added to that
// timer as a tag, the way `tag` adds its arguments (which may hold any byte but
// a line feed). For both timers the line the writer makes of them must read
// back into the same timer, up to what the format cannot carry, and writing
// again must settle at once. The line itself is checked against the layout,
// and a line taken as one the writer wrote must be written back unchanged;
// the readers of a line must agree on it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "timer_internal.h"
#include "torvex/instant.h"
#include "torvex/text.h"
#include "torvex/timer.h"

namespace {

using torvex::CreateTimerFromString;
using torvex::ParsedTimer;
using torvex::Timer;

void Fail(const char* what, std::string_view line) {
  (void)std::fprintf(stderr, "line_fuzzer: %s\n  line: \"", what);
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fprintf(stderr, "\"\n");
  std::abort();
}

bool HasWhiteSpace(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (torvex::WhiteSpaceAt(s, i) != 0) return true;
  }
  return false;
}

std::string_view StripQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// A tag that is written as nothing, or as the field that opens the tags: it
// never comes back from a line.
bool Vanishes(std::string_view tg) { return tg.empty() || tg == "#"; }

bool Contains(const std::vector<std::string>& tags, std::string_view tg) {
  for (const std::string& t : tags) {
    if (t == tg) return true;
  }
  return false;
}

// write(read(line)), with the reader required to succeed and keep a start.
std::string Rewrite(const std::string& line) {
  ParsedTimer r = CreateTimerFromString(line);
  if (!r.status.ok()) Fail("a written line does not read back", line);
  if (r.timer.Beg.IsZero()) Fail("a written line reads as no timer", line);
  return r.timer.ToString();
}

// The data line of `t` put together piece by piece, as the format lays it out.
std::string ExpectedLine(const Timer& t) {
  if (t.Beg.IsZero()) return "";
  std::string line = "inc " + torvex::FormatStamp(t.Beg);
  if (!t.End.IsZero()) line += " - " + torvex::FormatStamp(t.End);
  if (t.Tags.empty()) return line;
  line += " #";
  for (const std::string_view tg : t.Tags) {
    const bool quoted = tg.find_first_of(" -") != std::string_view::npos;
    line += ' ';
    if (quoted) line += '"';
    line += tg;
    if (quoted) line += '"';
  }
  return line;
}

void CheckWritten(const Timer& t) {
  const std::string line = t.ToString();
  if (line != ExpectedLine(t)) Fail("the line is not laid out as the format says", line);

  // AppendTo sizes its output ahead; it must add exactly the line.
  std::string appended = "@12: ";
  t.AppendTo(appended);
  if (appended.compare(0, 5, "@12: ") != 0 || std::string_view(appended).substr(5) != line) {
    Fail("AppendTo differs from ToString", line);
  }

  if (t.Beg.IsZero()) {
    if (!line.empty()) Fail("a timer without a start gives a line", line);
    return;
  }

  ParsedTimer r = CreateTimerFromString(line);
  if (!r.status.ok()) Fail("a written line does not read back", line);
  const Timer& back = r.timer;
  if (back.Beg.sec != t.Beg.sec || back.Beg.nsec != 0) Fail("the start changed", line);
  if (back.End.sec != t.End.sec || back.End.nsec != 0) Fail("the end changed", line);

  bool any_white = false;
  std::vector<std::string> expected;
  for (const std::string_view tg : t.Tags) {
    if (HasWhiteSpace(tg)) {
      any_white = true;
      continue;
    }
    if (Vanishes(tg)) continue;
    // Quotes at the ends go, so a tag of quotes alone comes back empty.
    std::string_view s = StripQuotes(tg);
    if (!Contains(expected, s)) expected.emplace_back(s);
  }
  if (!any_white) {
    // Without white space in them, tags come back in order, without the
    // quotes at their ends.
    if (back.Tags != expected) Fail("the tags changed", line);
  } else {
    // A tag with white space inside falls apart into its words; every other
    // tag still comes back.
    for (const std::string& tg : expected) {
      if (!back.Tags.Has(tg)) Fail("a tag without white space was lost", line);
    }
  }

  // Reading and writing again settles at once, except where the line read
  // back holds tags that the next read drops; then it settles one step later.
  const std::string again = back.ToString();
  const std::string third = Rewrite(again);
  bool drops = false;
  for (const std::string_view tg : back.Tags) drops = drops || Vanishes(tg);
  if (!drops && third != again) Fail("writing a read line again changes it", again);
  if (Rewrite(third) != third) Fail("the line does not settle", third);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const ParsedTimer whole = CreateTimerFromString(input);
  // A line said to be in the written form is copied by listings as it
  // stands: it must be a timer whose line is exactly the input.
  if (torvex::internal::IsWrittenForm(input) &&
      (!whole.status.ok() || whole.timer.Beg.IsZero() || whole.timer.ToString() != input)) {
    Fail("a line taken as written comes back otherwise", input);
  }
  CheckWritten(whole.timer);

  // The readers of a line agree: the direct one for plain lines with the
  // general one wherever it takes the line, and the test for a written line
  // where the line stands in a file (up to its line feed) with the one on
  // the line alone.
  const size_t nl = input.find('\n');
  const std::string_view line = input.substr(0, nl);
  Timer fast;
  if (torvex::internal::ParseLineFast(line, fast)) {
    Timer general;
    if (!torvex::internal::ParseLineGeneral(line, general).ok() || fast.Beg != general.Beg ||
        fast.End != general.End || fast.Tags != general.Tags) {
      Fail("the direct reader and the general one differ", line);
    }
  }
  const size_t in_file =
      torvex::internal::WrittenLineLength(input.data(), input.data() + input.size());
  if (in_file != (torvex::internal::IsWrittenForm(line) ? line.size() : 0)) {
    Fail("a line is taken as written in a file and not alone, or the other way", input);
  }

  if (nl == std::string_view::npos) return 0;
  ParsedTimer first = CreateTimerFromString(input.substr(0, nl));
  Timer t = first.timer;
  std::string_view rest = input.substr(nl + 1);
  for (;;) {
    const size_t end = rest.find('\n');
    t.AddTag(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  CheckWritten(t);
  return 0;
}
