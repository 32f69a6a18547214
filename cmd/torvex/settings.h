// The settings of torvex: a small INI file of its own, and the rounding of
// times that log, report and export may apply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tool_output.h"
#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex::app {

// How times are rounded for showing: to a multiple of `step` seconds, up,
// down or to the nearest (a half step goes up). A step of 0 rounds nothing.
struct Rounding {
  enum class Mode { kNearest, kUp, kDown };
  int64_t step = 0;
  Mode mode = Mode::kNearest;
  bool on() const { return step > 0; }
  friend bool operator==(const Rounding&, const Rounding&) = default;
};

// Reads a rounding: "15m", "15m up", "1h down", "30m nearest", or "off".
// The failure text says what was expected.
Result<Rounding> ParseRounding(std::string_view text);

// `seconds` rounded as `r` says; unchanged when it rounds nothing.
int64_t RoundSeconds(int64_t seconds, const Rounding& r);

// "15m nearest", "1h30m up", "off": the text ParseRounding reads back.
std::string RoundingText(const Rounding& r);

// Reads a length of time: "16h", "90m", "12h30m", "1h30", "45s"; at least a
// second.
Result<int64_t> ParseLength(std::string_view text);
// "16h", "12h30m", "90s": the text ParseLength reads back.
std::string LengthText(int64_t seconds);

// The settings in force for one run, and where each came from.
struct Settings {
  int first_weekday = 1;               // week.first-day: 1 Monday .. 7 Sunday
  std::string report_period = "week";  // report.period
  std::string report_by;               // report.by; empty: by the period's length
  Rounding rounding;                   // round
  int64_t long_timer = 16 * 3600;      // long-timer, in seconds
  ColorMode color = ColorMode::kAuto;  // color

  // The settings file's path; empty when neither XDG_CONFIG_HOME nor HOME
  // names one.
  std::string path;
  bool file_read = false;  // the file was there and was read
  // For each key that the file set: the key and its line number.
  std::vector<std::pair<std::string, int>> from_file;
};

// Every key of the settings file, in the order `torvex config` shows them.
const std::vector<std::string>& SettingKeys();

// The value of `key` in `s`, as the file would give it.
std::string SettingText(const Settings& s, std::string_view key);

// Where the settings file is: $XDG_CONFIG_HOME/torvex/config when that is
// set to an absolute path, else $HOME/.config/torvex/config; empty when
// neither is set.
std::string SettingsPath(const char* xdg_config_home, const char* home);

// Reads the settings file at `path` (no file: the defaults). A line is
// "key = value", a "[section]" heading whose name goes before the keys
// below it ("[report]" then "period = week" is report.period), a comment
// from # or ; on, or blank. Unknown keys, keys given twice and bad values
// are failures whose text names the file and the line.
Result<Settings> LoadSettings(FileSystem& fs, const std::string& path);

// The same for the text of a settings file.
Result<Settings> ParseSettings(std::string_view text, const std::string& path);

}  // namespace torvex::app
