/*
 * Turns the text of a settings file into a Settings value, and turns lengths, roundings and single
 * settings back into text. LoadSettings reads the file and hands its text to ParseSettings, which
 * splits it into lines, builds the full key from section and name, and passes each value to
 * SetKey. SetKey leans on ParseLength and ParseRounding, and the first failure ends the parse.
 * Keys are known by name in SettingKeys, SetKey and SettingText, so a new key has to go into all
 * three.
 */
#include "settings.h"

#include <cerrno>
#include <string>
#include <vector>

#include "calendar.h"
#include "report.h"

namespace torvex::app {

namespace {

// The result points into the caller's text, which must outlive it. A carriage return is dropped at
// the end only, so files with CRLF line ends parse too.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Folds ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through
// unchanged.
std::string Lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return l;
}

const char* const kWeekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};

// Sets `key` of `s` from `value`; the failure text says what the key takes.
Status SetKey(Settings& s, const std::string& key, std::string_view value) {
  if (key == "week.first-day") {
    const int wd = WeekdayNamed(Lower(value));
    if (wd == 0) {
      return Status::Error("week.first-day takes a weekday, monday to sunday, not \"" +
                           EscapeText(value) + "\"");
    }
    s.first_weekday = wd;
  } else if (key == "report.period") {
    Instant far;
    far.sec = DaysFromCivil(9999, 1, 1) * 86400;
    // Parsed only as a check: the result is dropped and the text is stored as written.
    auto p = ParsePeriod(value, far);
    if (!p.ok()) return Status::Error("report.period: " + p.status().text());
    s.report_period = std::string(value);
  } else if (key == "report.by") {
    auto keys = ParseReportKeys(value);
    if (!keys.ok()) return Status::Error("report.by: " + EscapeText(keys.status().text()));
    s.report_by = std::string(value);
  } else if (key == "round") {
    auto r = ParseRounding(value);
    if (!r.ok()) return Status::Error("round: " + r.status().text());
    s.rounding = *r;
  } else if (key == "long-timer") {
    auto n = ParseLength(value);
    if (!n.ok()) return Status::Error("long-timer: " + n.status().text());
    s.long_timer = *n;
  } else if (key == "color") {
    if (!ParseColorMode(value, s.color)) {
      return Status::Error("color takes auto, always or never, not \"" + EscapeText(value) + "\"");
    }
  }
  // A key matched by no branch also ends here as a success; ParseSettings has already refused keys
  // outside SettingKeys.
  return Status::Ok();
}

}  // namespace

Result<Rounding> ParseRounding(std::string_view text) {
  const std::string t = Lower(Trim(text));
  // Taken before ParseLength, which refuses a length of zero.
  if (t == "off" || t == "0") return Rounding{};
  const size_t space = t.find_first_of(" \t");
  Rounding r;
  if (space != std::string::npos) {
    // The text is trimmed, so a blank found in it has a word after it. "1h 30m" fails here,
    // because "30m" is taken as the mode.
    const std::string_view mode = Trim(std::string_view(t).substr(space));
    if (mode == "up") {
      r.mode = Rounding::Mode::kUp;
    } else if (mode == "down") {
      r.mode = Rounding::Mode::kDown;
    } else if (mode != "nearest") {
      return Status::Error("expected a length and up, down or nearest, as 15m up, not \"" +
                           EscapeText(text) + "\"");
    }
  }
  // Without a blank, space is npos and the whole text is the length; the mode then stays nearest.
  auto step = ParseLength(std::string_view(t).substr(0, space));
  if (!step.ok()) return Status::Error(step.status().text() + "; or off");
  r.step = *step;
  return r;
}

int64_t RoundSeconds(int64_t seconds, const Rounding& r) {
  if (!r.on() || seconds <= 0) return seconds;
  const int64_t below = seconds / r.step * r.step;
  // An exact multiple must leave before the switch, or rounding up would add a whole step: with a
  // step of 900, 1800 would become 2700.
  if (below == seconds) return seconds;
  switch (r.mode) {
    case Rounding::Mode::kDown:
      return below;
    case Rounding::Mode::kUp:
      return below + r.step;
    case Rounding::Mode::kNearest:
      break;
  }
  // With a step of 900, 1350 lies 450 from both multiples and goes up to 1800, while 1349 goes
  // down to 900.
  return seconds - below >= r.step - (seconds - below) ? below + r.step : below;
}

std::string RoundingText(const Rounding& r) {
  if (!r.on()) return "off";
  const char* mode = r.mode == Rounding::Mode::kUp     ? "up"
                     : r.mode == Rounding::Mode::kDown ? "down"
                                                       : "nearest";
  return LengthText(r.step) + " " + mode;
}

// Adds up number and unit pairs from left to right: "1h30m" is 3600 + 1800 = 5400.
Result<int64_t> ParseLength(std::string_view text) {
  const std::string t = Lower(Trim(text));
  const std::string bad =
      "expected a length such as 15m, 1h, 1h30m or 16h, not \"" + EscapeText(text) + "\"";
  int64_t total = 0;
  size_t i = 0;
  char last = 0;
  while (i < t.size()) {
    size_t n = 0;
    while (i + n < t.size() && t[i + n] >= '0' && t[i + n] <= '9') ++n;
    // Six digits at most keep stoll in range, and as each unit can occur only once, the total
    // cannot overflow either.
    if (n == 0 || n > 6) return Status::Error(bad);
    const int64_t v = std::stoll(t.substr(i, n));
    i += n;
    char unit = i < t.size() ? t[i] : '\0';
    // Only hours lend a unit to a bare last number: "90" and "1d12" still fail.
    if (unit == '\0' && last == 'h') unit = 'm';  // "1h30"
    const std::string_view order = "dhms";
    const size_t at = order.find(unit);
    // Units must move rightwards through "dhms", so "30m1h" and "1h1h" are both refused.
    if (unit == '\0' || at == std::string_view::npos || (last != 0 && at <= order.find(last))) {
      return Status::Error(bad);
    }
    total += v * (unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : 1);
    last = unit;
    if (i < t.size()) ++i;
  }
  // Catches empty text, for which the loop never runs, as well as "0m".
  if (total <= 0) return Status::Error(bad);
  return total;
}

// Hours are the largest unit written, so 86400 gives "24h", and 90 gives "1m30s". Zero gives "0s",
// which ParseLength does not accept.
std::string LengthText(int64_t seconds) {
  std::string s;
  if (seconds >= 3600) s += std::to_string(seconds / 3600) + "h";
  if (seconds % 3600 >= 60) s += std::to_string(seconds % 3600 / 60) + "m";
  if (seconds % 60 != 0 || s.empty()) s += std::to_string(seconds % 60) + "s";
  return s;
}

const std::vector<std::string>& SettingKeys() {
  static const std::vector<std::string> kKeys = {"week.first-day", "report.period", "report.by",
                                                 "round",          "long-timer",    "color"};
  return kKeys;
}

std::string SettingText(const Settings& s, std::string_view key) {
  // Needs first_weekday within 1 to 7, as it indexes the array directly.
  if (key == "week.first-day") return kWeekdays[s.first_weekday - 1];
  if (key == "report.period") return s.report_period;
  if (key == "report.by") return s.report_by;
  if (key == "round") return RoundingText(s.rounding);
  if (key == "long-timer") return LengthText(s.long_timer);
  if (key == "color") {
    return s.color == ColorMode::kAlways  ? "always"
           : s.color == ColorMode::kNever ? "never"
                                          : "auto";
  }
  return "";
}

std::string SettingsPath(const char* xdg_config_home, const char* home) {
  // A relative path is passed over as if unset, and HOME is tried next.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    return std::string(xdg_config_home) + "/torvex/config";
  }
  if (home != nullptr && *home != '\0') {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // A home of "/" becomes empty here, so the path does not begin with two slashes.
    return (h == "/" ? "" : h) + "/.config/torvex/config";
  }
  return "";
}

Result<Settings> ParseSettings(std::string_view text, const std::string& path) {
  Settings s;
  s.path = path;
  s.file_read = true;
  std::string section;
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const std::string where = EscapeText(path) + ", line " + std::to_string(number) + ": ";
    // Cut before the line is split, so no value can contain # or ;, not even in quotes.
    if (const size_t c = line.find_first_of("#;"); c != std::string_view::npos) {
      line = line.substr(0, c);
    }
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, so the substr below always has two brackets to remove.
      if (line.back() != ']') return Status::Error(where + "a section heading ends in ]");
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      if (section != "week" && section != "report") {
        return Status::Error(where + "unknown section [" + EscapeText(section) +
                             "]; the sections are [week] and [report]");
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return Status::Error(where + "expected key = value, not \"" + EscapeText(line) + "\"");
    }
    std::string key = Lower(Trim(line.substr(0, eq)));
    // No heading leads back to the top level, so round, long-timer and color must come before the
    // first one: below [report], "round" becomes "report.round" and is unknown.
    if (!section.empty()) key.insert(0, section + ".");
    const std::string_view value = Trim(line.substr(eq + 1));
    const auto& keys = SettingKeys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string known;
      for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
      std::string text = where;
      text += "unknown key " + EscapeText(key);
      text += "; the keys are " + known;
      return Status::Error(text);
    }
    // A linear search is enough, since from_file holds each known key at most once.
    for (const auto& [k, line_no] : s.from_file) {
      if (k == key) {
        return Status::Error(where + key + " is set already on line " + std::to_string(line_no));
      }
    }
    if (Status st = SetKey(s, key, value); !st.ok()) return Status::Error(where + st.text());
    s.from_file.emplace_back(key, number);
  }
  return s;
}

Result<Settings> LoadSettings(FileSystem& fs, const std::string& path) {
  Settings defaults;
  defaults.path = path;
  if (path.empty()) return defaults;
  std::string text;
  if (Status st = fs.ReadFile(path, text); !st.ok()) {
    // A missing file, or a path that runs through something other than a directory, means defaults
    // with file_read left false. Other read errors are reported, so that existing settings are not
    // silently ignored.
    if (st.err() == ENOENT || st.err() == ENOTDIR) return defaults;
    return Status::Error("cannot read the settings file: " + st.text());
  }
  return ParseSettings(text, path);
}

}  // namespace torvex::app
