#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <utility>

namespace torvex::app {

namespace {

bool ReadNumber(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

bool ReadHash(std::string_view s, uint64_t& v) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// The first word of `rest` (up to a space), taken off it.
std::string_view Word(std::string_view& rest) {
  const size_t space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return word;
}

// A file name as one word of the journal, appended to `out`: "%", white
// space and controls as "%XX".
void AppendName(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto plain = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c != '%' && c != 0x7f;
  };
  if (std::all_of(name.begin(), name.end(), plain)) {
    out.append(name);
    return;
  }
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

std::string EncodeName(std::string_view name) {
  std::string out;
  AppendName(out, name);
  return out;
}

std::string DecodeName(std::string_view word) {
  if (word.find('%') == std::string_view::npos) return std::string(word);
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    uint64_t v = 0;
    if (word[i] == '%' && i + 2 < word.size() && ReadHash(word.substr(i + 1, 2), v)) {
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

char KindLetter(JournalLine::Kind kind) {
  switch (kind) {
    case JournalLine::Kind::kReplace:
      return 'r';
    case JournalLine::Kind::kDelete:
      return 'd';
    case JournalLine::Kind::kInsert:
      return 'i';
    case JournalLine::Kind::kAppend:
      return 'a';
  }
  return 'r';
}

// Takes one line of the journal into `entries` (by id) and `open`, the
// change being read.
void TakeLine(std::string_view line, std::map<int64_t, JournalEntry>& entries, JournalEntry*& open,
              JournalEntry& building, std::string_view& last_state, int64_t& last_state_id) {
  std::string_view rest = line;
  const std::string_view tag = Word(rest);
  int64_t id = 0;
  if (tag == "C") {
    if (!ReadNumber(Word(rest), id)) return;
    building = JournalEntry{};
    building.id = id;
    building.when = std::string(Word(rest));
    building.command = std::string(rest);
    open = &building;
    return;
  }
  if (tag == "F" && open != nullptr) {
    JournalFile f;
    f.created = Word(rest) == "1";
    f.rewritten = Word(rest) == "1";
    f.name = DecodeName(Word(rest));
    open->files.push_back(std::move(f));
    return;
  }
  if ((tag == "-" || tag == "+") && open != nullptr && !open->files.empty()) {
    // "- r 3 TEXT", "+ a a TEXT": the kind, the place, the text.
    const std::string_view kind = Word(rest);
    const std::string_view place = Word(rest);
    auto& lines = open->files.back().lines;
    JournalLine::Kind k = JournalLine::Kind::kReplace;
    if (kind == "d") k = JournalLine::Kind::kDelete;
    if (kind == "i") k = JournalLine::Kind::kInsert;
    if (kind == "a") k = JournalLine::Kind::kAppend;
    int64_t at = 0;
    if (k != JournalLine::Kind::kAppend && !ReadNumber(place, at)) return;
    // A "+" of a replaced line follows its "-".
    const bool pairs = tag == "+" && k == JournalLine::Kind::kReplace && !lines.empty() &&
                       lines.back().kind == k && lines.back().line == static_cast<size_t>(at) &&
                       lines.back().after.empty();
    if (!pairs) lines.push_back(JournalLine{k, static_cast<size_t>(at), {}, {}});
    (tag == "-" ? lines.back().before : lines.back().after) = std::string(rest);
    return;
  }
  if (tag == "E") {
    if (open != nullptr && ReadNumber(Word(rest), id) && id == open->id) {
      entries[id] = std::move(*open);
    }
    open = nullptr;
    return;
  }
  if (tag == "D" || tag == "U") {
    if (!ReadNumber(Word(rest), id)) return;
    auto it = entries.find(id);
    if (it == entries.end()) return;
    // Only the newest of these lines is read for its files (StateOf), once
    // the whole journal is read: each names every data file.
    last_state = rest;
    last_state_id = id;
    (tag == "U" ? it->second.undone : it->second.done) = true;
  }
}

// The files of a D or U line, from what follows its id.
std::vector<FileState> StateOf(std::string_view rest) {
  std::vector<FileState> state;
  while (!rest.empty()) {
    FileState fs;
    fs.name = DecodeName(Word(rest));
    if (!ReadNumber(Word(rest), fs.size) || !ReadHash(Word(rest), fs.hash)) break;
    state.push_back(std::move(fs));
  }
  return state;
}

// Whether `line` begins a change ("C ID ..."), and its number.
bool ChangeLine(std::string_view line, int64_t& id) {
  if (line.size() <= 2 || line[0] != 'C' || line[1] != ' ') return false;
  std::string_view rest = line.substr(2);
  return ReadNumber(Word(rest), id);
}

// The greatest number a "C" line of the journal holds, found from its last
// bytes `tail` (all of it when `whole`): true when they tell, with `last`
// set. Read finds the same from every line: a change recorded whole (C to
// its E, as TakeLine takes it) was numbered above every C line before it,
// also one a crash cut short (whose number, if cut, is a prefix of its own,
// never more), so the lines from the newest such change on tell. The last
// line is left out when it has no line feed, as Read leaves it.
bool GreatestChange(std::string_view tail, bool whole, int64_t& last) {
  size_t begin = 0;
  if (!whole) {
    // The first line may begin before these bytes.
    const size_t nl = tail.find('\n');
    if (nl == std::string_view::npos) return false;
    begin = nl + 1;
  }
  const size_t end = tail.rfind('\n');
  int64_t seen = 0;   // the greatest number of the C lines after the place reached
  bool ends = false;  // an E line follows the place reached, before any C line
  int64_t ends_id = 0;
  if (end != std::string_view::npos && end >= begin) {
    // Line by line from the last one ended back to `begin`.
    size_t stop = end;
    for (;;) {
      const size_t prev = stop == begin ? std::string_view::npos : tail.rfind('\n', stop - 1);
      const size_t start = prev == std::string_view::npos || prev < begin ? begin : prev + 1;
      const std::string_view line = tail.substr(start, stop - start);
      int64_t id = 0;
      if (ChangeLine(line, id)) {
        if (ends && ends_id == id) {
          last = std::max(id, seen);
          return true;
        }
        seen = std::max(seen, id);
        ends = false;
      } else {
        std::string_view rest = line;
        if (Word(rest) == "E") ends = ReadNumber(Word(rest), ends_id);
      }
      if (start == begin) break;
      stop = start - 1;
    }
  }
  if (!whole) return false;
  last = seen;
  return true;
}

}  // namespace

uint64_t ContentHash(std::string_view bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

Journal::Journal(FileSystem& fs, std::string dir)
    : fs_(fs), dir_(std::move(dir)), path_(dir_ + "/undo-journal") {}

Result<std::vector<JournalEntry>> Journal::Read() {
  std::string text;
  if (Status st = fs_.ReadFile(path_, text); !st.ok()) {
    if (st.err() != ENOENT) return st;
    last_id_ = 0;
    ends_open_ = false;
    return std::vector<JournalEntry>{};
  }
  std::map<int64_t, JournalEntry> entries;
  std::string_view last_state;
  last_state_id_ = 0;
  JournalEntry building;
  JournalEntry* open = nullptr;
  int64_t last = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    // A last line without its line feed is what a crash cut short.
    if (nl == std::string::npos) break;
    const std::string_view line(text.data() + pos, nl - pos);
    if (int64_t id = 0; ChangeLine(line, id) && id > last) last = id;
    TakeLine(line, entries, open, building, last_state, last_state_id_);
    pos = nl + 1;
  }
  last_state_ = StateOf(last_state);
  last_id_ = last;
  ends_open_ = !text.empty() && text.back() != '\n';
  std::vector<JournalEntry> out;
  out.reserve(entries.size());
  for (auto& [id, e] : entries) out.push_back(std::move(e));
  return out;
}

Status Journal::Append(const std::string& text, bool flush) {
  const bool existed = fs_.Stat(path_).ok();
  auto f = fs_.Open(path_, OpenMode::kAppendCreate, 0600);
  if (!f.ok()) return f.status();
  Status st = ends_open_ ? fs_.WriteAll(*f, "\n" + text) : fs_.WriteAll(*f, text);
  if (st.ok() && flush) st = fs_.Sync(*f);
  const Status closed = fs_.Close(*f);
  if (st.ok()) st = closed;
  if (st.ok() && !existed) st = fs_.SyncDir(dir_);
  if (st.ok()) ends_open_ = false;
  return st;
}

Status Journal::ReadEnd() {
  auto there = fs_.Stat(path_);
  if (!there.ok() && there.status().err() == ENOENT) {
    last_id_ = 0;
    ends_open_ = false;
    return Status::Ok();
  }
  // Anything but a regular file is read whole, and refused as before.
  if (!there.ok() || !IsRegular(*there)) return Read().status();
  // Opened as it is appended to: this never waits, whatever stands there.
  auto f = fs_.Open(path_, OpenMode::kAppendCreate, 0600);
  if (!f.ok()) return f.status();
  Status result;
  auto st = fs_.FStat(*f);
  if (!st.ok()) result = st.status();
  const int64_t size = st.ok() ? st->size : 0;
  if (result.ok() && !IsRegular(*st)) result = Status::Error("read " + path_ + ": not a file");
  std::string tail;
  int64_t last = 0;
  // Mostly the newest change and what followed it (a line of the files,
  // one of each undo after it): a window from the end, widened until it
  // holds a change recorded whole.
  for (int64_t window = int64_t{64} << 10; result.ok(); window *= 4) {
    const int64_t from = std::max<int64_t>(0, size - window);
    if (size - from > kMaxReadSize) {
      result = Status::Error("read " + path_ + ": no change recorded whole in its last " +
                                 std::to_string(kMaxReadSize >> 20) + " MiB",
                             EFBIG);
      break;
    }
    tail.resize(static_cast<size_t>(size - from));
    for (size_t got = 0; result.ok() && got < tail.size();) {
      auto n =
          fs_.ReadAt(*f, tail.data() + got, tail.size() - got, from + static_cast<int64_t>(got));
      if (!n.ok()) {
        result = n.status();
      } else if (*n == 0) {
        tail.resize(got);  // shorter than its status said
      } else {
        got += *n;
      }
    }
    if (!result.ok()) break;
    if (GreatestChange(tail, from == 0, last)) {
      last_id_ = last;
      ends_open_ = !tail.empty() && tail.back() != '\n';
      break;
    }
    if (from == 0) break;
  }
  const Status closed = fs_.Close(*f);
  if (result.ok()) result = closed;
  return result;
}

Status Journal::Begin(JournalEntry& entry) {
  // The next number is one above the greatest the journal holds.
  if (last_id_ < 0) {
    if (Status st = ReadEnd(); !st.ok()) return st;
  }
  entry.id = last_id_ + 1;
  std::string text =
      "C " + std::to_string(entry.id) + " " + entry.when + " " + entry.command + "\n";
  for (const JournalFile& f : entry.files) {
    text += std::string("F ") + (f.created ? "1 " : "0 ") + (f.rewritten ? "1 " : "0 ") +
            EncodeName(f.name) + "\n";
    for (const JournalLine& l : f.lines) {
      const std::string place =
          l.kind == JournalLine::Kind::kAppend ? std::string("a") : std::to_string(l.line);
      const std::string kind(1, KindLetter(l.kind));
      const bool has_before =
          l.kind == JournalLine::Kind::kReplace || l.kind == JournalLine::Kind::kDelete;
      const bool has_after = l.kind != JournalLine::Kind::kDelete;
      std::string head = kind;
      head.append(" ").append(place).append(" ");
      if (has_before) text.append("- ").append(head).append(l.before).append("\n");
      if (has_after) text.append("+ ").append(head).append(l.after).append("\n");
    }
  }
  text += "E " + std::to_string(entry.id) + "\n";
  if (Status st = Append(text); !st.ok()) return st;
  last_id_ = entry.id;
  return Status::Ok();
}

StateLine::StateLine(bool undo, int64_t id, size_t files) : undo_(undo) {
  text_ = std::string(undo ? "U " : "D ") + std::to_string(id);
  // One string for thousands of month files, each appended in place.
  text_.reserve(text_.size() + 1 + files * 40);
}

void StateLine::Add(std::string_view name, int64_t size, uint64_t hash) {
  char num[24];
  text_ += ' ';
  AppendName(text_, name);
  text_ += ' ';
  auto done = std::to_chars(num, num + sizeof num, size);
  text_.append(num, done.ptr);
  text_ += ' ';
  done = std::to_chars(num, num + sizeof num, hash, 16);
  text_.append(num, done.ptr);
}

Status Journal::Record(StateLine line) {
  line.text_ += '\n';
  // A D line is not flushed: lost to a power cut, it only leaves undo
  // unable to tell a later change by another program; the change itself is
  // known.
  return Append(line.text_, line.undo_);
}

Status Journal::Done(int64_t id, const std::vector<FileState>& state) {
  StateLine line(false, id, state.size());
  for (const FileState& s : state) line.Add(s.name, s.size, s.hash);
  return Record(std::move(line));
}

Status Journal::Undone(int64_t id, const std::vector<FileState>& state) {
  StateLine line(true, id, state.size());
  for (const FileState& s : state) line.Add(s.name, s.size, s.hash);
  return Record(std::move(line));
}

}  // namespace torvex::app
