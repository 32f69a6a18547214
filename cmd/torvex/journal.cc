#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <unordered_set>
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

// Whether a character of a file name stands as it is in the journal: "%",
// white space and controls are written as "%XX".
bool PlainNameChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c > 0x20 && c != '%' && c != 0x7f;
}

// Whether AppendName writes `name` as it stands.
bool PlainName(std::string_view name) {
  return std::all_of(name.begin(), name.end(), PlainNameChar);
}

// A file name as one word of the journal, appended to `out`.
void AppendName(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (PlainName(name)) {
    out.append(name);
    return;
  }
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!PlainNameChar(ch)) {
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
    // Only the newest of these lines is read for its files (last_state()), once
    // the whole journal is read: each names every data file.
    last_state = rest;
    last_state_id = id;
    (tag == "U" ? it->second.undone : it->second.done) = true;
  }
}

}  // namespace

bool StateCursor::NextRaw(std::string_view& name, int64_t& size, uint64_t& hash) {
  // Three words: the name up to a space, then the size and the hash each
  // read whole up to the next space (or, for the hash, the end). Read in
  // place, one pass: a line names thousands of month files.
  const char* p = rest_.data();
  const char* end = p + rest_.size();
  if (p == end) return false;
  const auto* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
  if (space != nullptr) {
    name = std::string_view(p, static_cast<size_t>(space - p));
    const auto [size_end, size_ec] = std::from_chars(space + 1, end, size);
    if (size_ec == std::errc() && size_end != end && *size_end == ' ') {
      const auto [hash_end, hash_ec] = std::from_chars(size_end + 1, end, hash, 16);
      if (hash_ec == std::errc() && hash_end != size_end + 1 &&
          (hash_end == end || *hash_end == ' ')) {
        rest_ = hash_end == end
                    ? std::string_view()
                    : std::string_view(hash_end + 1, static_cast<size_t>(end - hash_end - 1));
        return true;
      }
    }
  }
  rest_ = {};
  return false;
}

std::string StateCursor::Name(std::string_view raw) { return DecodeName(raw); }

bool StateCursor::Next(FileState& f) {
  std::string_view name;
  if (!NextRaw(name, f.size, f.hash)) return false;
  f.name = DecodeName(name);
  return true;
}

namespace {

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

namespace {

// Every ended line of a journal taken in turn, from the first: what Read
// finds in them.
class LinesForward {
 public:
  void Take(std::string_view line) {
    if (int64_t id = 0; ChangeLine(line, id) && id > last_) last_ = id;
    TakeLine(line, entries_, open_, building_, state_, state_id_);
  }
  // Copies the newest line of the files out of the bytes taken, before they
  // are overwritten.
  void KeepState() {
    if (state_.data() == kept_.data()) return;
    kept_.assign(state_);
    state_ = kept_;
  }
  int64_t last() const { return last_; }
  int64_t state_id() const { return state_id_; }
  std::string_view state_line() const { return state_; }
  std::vector<JournalEntry> Entries() {
    std::vector<JournalEntry> out;
    out.reserve(entries_.size());
    for (auto& [id, e] : entries_) out.push_back(std::move(e));
    return out;
  }

 private:
  std::map<int64_t, JournalEntry> entries_;
  JournalEntry building_;
  JournalEntry* open_ = nullptr;
  std::string_view state_;
  std::string kept_;
  int64_t state_id_ = 0;
  int64_t last_ = 0;
};

// Reads `n` bytes of `f` at `at` into `out`.
Status ReadPiece(FileSystem& fs, const File& f, char* out, size_t n, int64_t at) {
  for (size_t got = 0; got < n;) {
    auto r = fs.ReadAt(f, out + got, n - got, at + static_cast<int64_t>(got));
    if (!r.ok()) return r.status();
    if (*r == 0) return Status::Error("read " + f.path + ": it got shorter as it was read", EIO);
    got += *r;
  }
  return Status::Ok();
}

// The last line feed of the `n` bytes at `p`, or null: memchr (fast) over
// blocks from the end, not a search byte by byte back through a line of
// the files of some 100 KB.
const char* LastLineFeed(const char* p, size_t n) {
  constexpr size_t kBlock = 256;
  for (size_t hi = n; hi > 0;) {
    const size_t lo = hi > kBlock ? hi - kBlock : 0;
    const char* found = nullptr;
    for (const char* q = p + lo;
         (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(p + hi - q)))) !=
         nullptr;
         ++q) {
      found = q;
    }
    if (found != nullptr) return found;
    hi = lo;
  }
  return nullptr;
}

// The ended lines of an open journal of `size` bytes, the last first, read
// from its end a piece at a time and kept only while they may be given:
// what follows the last line feed (a line a crash cut short) is passed
// over, as Read passes it over.
class LinesBack {
 public:
  LinesBack(FileSystem& fs, const File& f, int64_t size, size_t piece)
      : fs_(fs), f_(f), piece_(piece), from_(size) {}

  // The line before the one given last (at first, the last line ended),
  // without its line feed, valid until the next call; false at the start of
  // the journal, or when a read failed (status()).
  bool Prev(std::string_view& line) {
    if (!started_) {
      started_ = true;
      const int64_t size = from_;
      if (!LineFeedBefore(size, end_)) return false;
      ends_open_ = size > 0 && buf_.back() != '\n';
    }
    if (end_ < 0) return false;
    int64_t nl = -1;
    if (!LineFeedBefore(end_, nl)) return false;
    line = std::string_view(buf_).substr(static_cast<size_t>(nl + 1 - from_),
                                         static_cast<size_t>(end_ - nl - 1));
    end_ = nl;
    return true;
  }
  const Status& status() const { return status_; }
  // The journal's last byte is not a line feed (known once a line is asked).
  bool ends_open() const { return ends_open_; }

 private:
  // Sets `nl` to the place of the last line feed before `pos` (-1: none),
  // reading pieces further back as needed and keeping the bytes up to `pos`.
  bool LineFeedBefore(int64_t pos, int64_t& nl) {
    int64_t look = pos;  // [look, pos) is looked through already
    for (;;) {
      if (const char* at = LastLineFeed(buf_.data(), static_cast<size_t>(look - from_))) {
        nl = from_ + (at - buf_.data());
        return true;
      }
      if (from_ == 0) {
        nl = -1;
        return true;
      }
      // A line longer than a piece takes pieces as long as itself: each byte
      // is read once.
      const auto keep = static_cast<size_t>(pos - from_);
      const auto n = static_cast<size_t>(
          std::min<int64_t>(from_, static_cast<int64_t>(std::max(piece_, keep))));
      std::string more(n + keep, '\0');
      status_ = ReadPiece(fs_, f_, more.data(), n, from_ - static_cast<int64_t>(n));
      if (!status_.ok()) return false;
      std::copy_n(buf_.data(), keep, more.data() + n);
      buf_ = std::move(more);
      look = from_;
      from_ -= static_cast<int64_t>(n);
    }
  }

  FileSystem& fs_;
  const File& f_;
  const size_t piece_;
  std::string buf_;   // the bytes from from_ on that may still be given
  int64_t from_;      // the place of buf_ in the journal
  int64_t end_ = -1;  // the line feed that ends the next line to give; -1: none
  bool started_ = false;
  bool ends_open_ = false;
  Status status_;
};

// A line of the files (D or U) met on the way back from the end, and whether
// the change it names is recorded whole before it (as Read counts it).
struct StateSeen {
  enum class Is { kOpen, kYes, kNo };
  int64_t id = 0;
  std::string rest;  // what follows its number
  Is is = Is::kOpen;
};

// The newest change not undone, and the newest line of the files, from the
// lines of a journal given last first (`prev(line)`). Sound for a journal
// torvex wrote, whatever crashes cut short: each change recorded whole (C to
// its E, nothing but its own lines between) was numbered above every change
// before it, so they stand in the order of their numbers. Hence the first
// one met that no later U line names is the newest not undone, and a D or U
// line names a change recorded whole before it when the way back meets that
// change, and names none once it meets an older one first.
class NewestBack {
 public:
  // Takes `line`, the one before those taken; true once nothing before it
  // can change what is found.
  bool Take(std::string_view line);
  // What is found once the start is reached, or Take said so.
  NewestChange& found() { return found_; }
  // The newest line of the files that names a change recorded whole before
  // it, or null.
  StateSeen* state();

 private:
  void TakeChange(std::string_view c_line, int64_t id);

  NewestChange found_;
  std::vector<StateSeen> states_;  // newest first, until one is known to count
  bool state_known_ = false;       // one of states_ counts
  std::unordered_set<int64_t> undone_, done_;
  // The change whose E line was met last, while its lines are gone through.
  bool in_change_ = false;
  bool e_read_ = false;
  int64_t e_id_ = 0;
  size_t states_after_e_ = 0;
  bool keep_ = false;  // it may be the one found
  bool e_done_ = false;
  std::vector<std::string> lines_;  // its E line and those before it, last first
};

bool NewestBack::Take(std::string_view line) {
  int64_t id = 0;
  if (ChangeLine(line, id)) {
    if (in_change_ && e_read_ && id == e_id_) TakeChange(line, id);
    in_change_ = false;
  } else {
    std::string_view rest = line;
    const std::string_view tag = Word(rest);
    if (tag == "E") {
      in_change_ = true;
      e_read_ = ReadNumber(Word(rest), e_id_);
      states_after_e_ = states_.size();
      keep_ = !found_.found && e_read_ && undone_.count(e_id_) == 0;
      e_done_ = e_read_ && done_.count(e_id_) != 0;
      lines_.clear();
      if (keep_) lines_.emplace_back(line);
    } else if ((tag == "D" || tag == "U") && ReadNumber(Word(rest), id)) {
      (tag == "U" ? undone_ : done_).insert(id);
      // Lines older than one that counts can never be the newest to count.
      if (!state_known_) states_.push_back({id, std::string(rest), StateSeen::Is::kOpen});
    } else if (in_change_ && keep_) {
      lines_.emplace_back(line);
    }
  }
  if (!found_.found) return false;
  for (const StateSeen& s : states_) {
    if (s.is == StateSeen::Is::kOpen) return false;
    if (s.is == StateSeen::Is::kYes) return true;
  }
  return false;  // none counts yet: an older one may
}

void NewestBack::TakeChange(std::string_view c_line, int64_t id) {
  found_.any = true;
  // The lines of the files after its E line name it; none names a change
  // before it with a greater number.
  for (size_t i = 0; i < states_after_e_; ++i) {
    StateSeen& s = states_[i];
    if (s.is != StateSeen::Is::kOpen) continue;
    if (s.id == id) {
      s.is = StateSeen::Is::kYes;
      state_known_ = true;
    } else if (s.id > id) {
      s.is = StateSeen::Is::kNo;
    }
  }
  if (!keep_) return;
  // Its lines taken from the first, as Read takes them.
  std::map<int64_t, JournalEntry> one;
  JournalEntry building;
  JournalEntry* open = nullptr;
  std::string_view state;
  int64_t state_id = 0;
  TakeLine(c_line, one, open, building, state, state_id);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    TakeLine(*it, one, open, building, state, state_id);
  }
  found_.found = true;
  found_.entry = std::move(one.at(id));
  found_.entry.done = e_done_;
}

StateSeen* NewestBack::state() {
  // Once Take said so none before it is open; at the start an open one names
  // no change before it.
  for (StateSeen& s : states_) {
    if (s.is == StateSeen::Is::kYes) return &s;
  }
  return nullptr;
}

}  // namespace

void Journal::SetState(int64_t id, std::string line) {
  last_state_id_ = id;
  last_state_line_ = std::move(line);
  last_state_.clear();
  state_read_ = false;
}

const std::vector<FileState>& Journal::last_state() const {
  if (!state_read_) {
    // Three words a file: thousands of month files.
    last_state_.reserve(
        static_cast<size_t>(std::count(last_state_line_.begin(), last_state_line_.end(), ' ')) / 3 +
        1);
    StateCursor files(last_state_line_);
    for (FileState f; files.Next(f);) last_state_.push_back(f);
    state_read_ = true;
  }
  return last_state_;
}

Result<std::vector<JournalEntry>> Journal::ReadWhole() {
  std::string text;
  if (Status st = fs_.ReadFile(path_, text); !st.ok()) {
    if (st.err() != ENOENT) return st;
    last_id_ = 0;
    ends_open_ = false;
    return std::vector<JournalEntry>{};
  }
  LinesForward lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    // A last line without its line feed is what a crash cut short.
    if (nl == std::string::npos) break;
    lines.Take(std::string_view(text.data() + pos, nl - pos));
    pos = nl + 1;
  }
  SetState(lines.state_id(), std::string(lines.state_line()));
  last_id_ = lines.last();
  ends_open_ = !text.empty() && text.back() != '\n';
  return lines.Entries();
}

Result<Journal::Opened> Journal::OpenToRead() {
  // Anything but a regular file is refused as before, by the whole read.
  auto there = fs_.Stat(path_);
  if (!there.ok() || !IsRegular(*there)) return Opened{};
  auto f = fs_.Open(path_, OpenMode::kRead, 0);
  if (!f.ok()) {
    if (f.status().err() == ENOENT) return Opened{};
    return f.status();
  }
  auto st = fs_.FStat(*f);
  if (!st.ok() || !IsRegular(*st)) {
    (void)fs_.Close(*f);
    if (!st.ok()) return st.status();
    return Opened{};
  }
  return Opened{std::move(*f), st->size};
}

Result<std::vector<JournalEntry>> Journal::Read() {
  auto opened = OpenToRead();
  if (!opened.ok()) return opened.status();
  if (!opened->file) return ReadWhole();
  File& f = *opened->file;
  LinesForward lines;
  std::string buf(piece_ * 16, '\0');
  size_t held = 0;  // the start of a line, carried over from the last piece
  Status result;
  for (;;) {
    if (held == buf.size()) buf.resize(buf.size() * 2);
    auto n = fs_.Read(f, buf.data() + held, buf.size() - held);
    if (!n.ok()) {
      result = n.status();
      break;
    }
    if (*n == 0) break;
    const std::string_view piece(buf.data(), held + *n);
    size_t pos = 0;
    for (size_t nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n', pos)) {
      lines.Take(piece.substr(pos, nl - pos));
      pos = nl + 1;
    }
    lines.KeepState();
    held = piece.size() - pos;
    if (pos > 0)
      std::copy(piece.begin() + static_cast<std::ptrdiff_t>(pos), piece.end(), buf.begin());
  }
  // A descriptor only read from has nothing to flush: as ReadFile, a failing
  // close takes nothing back.
  (void)fs_.Close(f);
  if (!result.ok()) return result;
  SetState(lines.state_id(), std::string(lines.state_line()));
  last_id_ = lines.last();
  ends_open_ = held > 0;
  return lines.Entries();
}

Result<NewestChange> Journal::NewestOfWhole() {
  auto all = ReadWhole();
  if (!all.ok()) return all.status();
  NewestChange out;
  out.any = !all->empty();
  auto it =
      std::find_if(all->rbegin(), all->rend(), [](const JournalEntry& e) { return !e.undone; });
  if (it != all->rend()) {
    out.found = true;
    out.entry = std::move(*it);
  }
  return out;
}

Result<NewestChange> Journal::ReadNewest() {
  auto opened = OpenToRead();
  if (!opened.ok()) return opened.status();
  if (!opened->file) return NewestOfWhole();
  File& f = *opened->file;
  LinesBack back(fs_, f, opened->size, piece_);
  NewestBack newest;
  std::string_view line;
  bool settled = false;
  while (!settled && back.Prev(line)) settled = newest.Take(line);
  (void)fs_.Close(f);
  if (!back.status().ok()) return back.status();
  if (StateSeen* state = newest.state()) {
    SetState(state->id, std::move(state->rest));
  } else {
    SetState(0, {});
  }
  // Only the end was read: the greatest number is left for Begin to find.
  last_id_ = -1;
  ends_open_ = back.ends_open();
  return std::move(newest.found());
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
  // " NAME SIZE HASH" put together in place and appended at once: for
  // thousands of month files a line costs a few appends less each. A name
  // that is long or needs escapes goes first, on its own.
  constexpr size_t kShortName = 64;
  char words[1 + kShortName + 1 + 20 + 1 + 16];
  char* p = words;
  *p++ = ' ';
  if (PlainName(name) && name.size() <= kShortName) {
    std::memcpy(p, name.data(), name.size());
    p += name.size();
  } else {
    text_ += ' ';
    AppendName(text_, name);
    p = words;
  }
  *p++ = ' ';
  p = std::to_chars(p, p + 20, size).ptr;
  *p++ = ' ';
  // Most files are recorded by size alone, with hash 0.
  if (hash == 0) {
    *p++ = '0';
  } else {
    p = std::to_chars(p, p + 16, hash, 16).ptr;
  }
  text_.append(words, static_cast<size_t>(p - words));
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
