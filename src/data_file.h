// A data file as every reader and writer of the store sees it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "timer_internal.h"
#include "torvex/data_dir.h"
#include "torvex/text.h"
#include "torvex/timer.h"

namespace torvex::internal {

// What one line of a data file is.
enum class LineKind {
  kTimer,      // a data line with a start
  kOther,      // a blank line, a note: no timer, kept as it is
  kMalformed,  // a data line that does not read: its file's loading stops there
};

// Reads `line` into `t`, which must be a new Timer; `failure` says why a
// malformed line does not read. Tags are entered through `cache` when one is
// given.
inline LineKind ReadLine(std::string_view line, Timer& t, tag_table::Cache* cache,
                         Status& failure) {
  failure = ParseLineInto(line, t, cache);
  if (!failure.ok()) return LineKind::kMalformed;
  return t.Beg.IsZero() ? LineKind::kOther : LineKind::kTimer;
}

// The bytes of a data file and its lines: the content is the bytes without
// white space at either end, cut at every line feed, so an empty content is
// one empty line. `head` + the lines joined by line feeds + `tail` gives the
// bytes back exactly. A writer writes the content of the lines it keeps,
// each ended by a line feed.
class DataFileText {
 public:
  explicit DataFileText(std::string_view bytes) : bytes_(bytes), content_(TrimSpace(bytes)) {}

  std::string_view bytes() const { return bytes_; }
  std::string_view content() const { return content_; }
  // The white space before the first line and after the last one.
  std::string_view head() const {
    return bytes_.substr(0, static_cast<size_t>(content_.data() - bytes_.data()));
  }
  std::string_view tail() const {
    return bytes_.substr(static_cast<size_t>(content_.data() - bytes_.data()) + content_.size());
  }
  // Every line, in order, pointing into the bytes.
  std::vector<std::string_view> Lines() const {
    std::vector<std::string_view> lines;
    std::string_view rest = content_;
    for (;;) {
      const void* nl = rest.empty() ? nullptr : std::memchr(rest.data(), '\n', rest.size());
      if (nl == nullptr) break;
      const auto len = static_cast<size_t>(static_cast<const char*>(nl) - rest.data());
      lines.push_back(rest.substr(0, len));
      rest.remove_prefix(len + 1);
    }
    lines.push_back(rest);
    return lines;
  }
  // The number of lines, without making a list of them.
  size_t LineCount() const {
    size_t n = 1;
    for (const char *p = content_.data(), *end = p + content_.size();;) {
      const void* nl = p == end ? nullptr : std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (nl == nullptr) return n;
      ++n;
      p = static_cast<const char*>(nl) + 1;
    }
  }

 private:
  std::string_view bytes_;
  std::string_view content_;
};

// Calls `f(line)` for each line of `content`, in order, until it gives
// false.
template <class F>
void ForEachLine(std::string_view content, F&& f) {
  const char* p = content.data();
  const char* const end = p + content.size();
  for (;;) {
    const void* nl = p == end ? nullptr : std::memchr(p, '\n', static_cast<size_t>(end - p));
    const char* line_end = nl == nullptr ? end : static_cast<const char*>(nl);
    if (!f(std::string_view(p, static_cast<size_t>(line_end - p)))) return;
    if (nl == nullptr) return;
    p = line_end + 1;
  }
}

// "YYYY-MM.data" for the local month of `now`.
std::string MonthFileName(const Instant& now);

// The failure of line `j` (from 0) of data file `file` in the data
// directory `dir`, `line` in `content`, which does not read for `why`.
inline LoadFailure MalformedLine(const std::string& dir, const std::string& file,
                                 std::string_view content, size_t j, std::string_view line,
                                 const Status& why) {
  LoadFailure f;
  f.file = file;
  f.kind = LoadFailureKind::kMalformedLine;
  f.status =
      Status::Error(dir + "/data/" + file + ": line " + std::to_string(j + 1) + ": " + why.text());
  f.line = j + 1;
  f.line_text = std::string(line);
  f.reason = why.text();
  const size_t after = static_cast<size_t>(line.data() + line.size() - content.data());
  for (size_t i = after; i < content.size(); ++i) f.lines_after += content[i] == '\n' ? 1 : 0;
  return f;
}

}  // namespace torvex::internal
