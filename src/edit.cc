// The one way the store changes data files: an edit, checked whole, then
// written file by file behind backups, and only then taken into memory.
#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data_file.h"
#include "torvex/edit.h"
#include "torvex/text.h"
#include "torvex/torvex.h"

namespace torvex {

// One line of a file's new content: an old line kept (`old` its index) or
// a new one (`old` kNew), with the timer it is the line of when given.
struct Torvex::NewLine {
  static constexpr size_t kNew = SIZE_MAX;
  size_t old = kNew;
  std::string_view text;
  const Timer* as = nullptr;
  size_t replaces = kNew;  // the old line a new one replaces
};

// A file edit checked against the file as it is now, with its new content.
struct Torvex::Prepared {
  const FileEdit* edit = nullptr;
  bool rewrite = false;        // line edits: the file is rewritten whole
  std::string old;             // the bytes read (rewrite)
  size_t old_count = 0;        // their number of lines
  std::string text;            // the new content (rewrite) or the lines to append
  std::vector<NewLine> lines;  // the lines of `text` (rewrite)
  FileChange change;
};

namespace {

Status CheckLineText(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) {
    return Status::Error("Invalid Line: a line cannot contain a line feed");
  }
  // A line that does not read would stop the loading of its file there.
  Timer t;
  Status why;
  if (internal::ReadLine(text, t, nullptr, why) == internal::LineKind::kMalformed) {
    return Status::Error("Invalid Line: " + why.text());
  }
  return Status::Ok();
}

}  // namespace

Status Torvex::resolveTimerLine(const LineEdit& e, const std::string& fn,
                                const std::vector<std::string_view>& lines, size_t& j) const {
  const size_t count = lines.size();
  const auto n = static_cast<int64_t>(timers_.size());
  const LineRef& ref = origins_[static_cast<size_t>(n - e.timer)];
  // The line must still be the one the timer was loaded from; if the file
  // changed under us, rewriting it would replace the wrong line.
  j = ref.from_end ? count - 1 - ref.line : ref.line;
  const Instant& beg = timers_[static_cast<size_t>(n - e.timer)].Beg;
  if (ref.line >= count) {
    return Status::Error("update " + Dir + "/data/" + fn + ": line " + std::to_string(j + 1) +
                         " no longer holds timer " + std::to_string(e.timer));
  }
  if (CreateTimerFromString(lines[j]).timer.Beg.sec != beg.sec) {
    return Status::Error("update " + Dir + "/data/" + fn + ": line " + std::to_string(j + 1) +
                         " no longer holds timer " + std::to_string(e.timer));
  }
  return Status::Ok();
}

Status Torvex::checkTimerLines(const FileEdit& fe) {
  // The timer lines of the edit must be in this file, and the timers of the
  // files after it must all have been loaded: a file that could not be read
  // then kept its timers out of the numbering, so the number may not name
  // the timer the caller meant, even if the file reads now.
  const auto n = static_cast<int64_t>(timers_.size());
  for (const LineEdit& e : fe.lines) {
    if (e.timer == 0) continue;
    const LineRef ref =
        (e.timer >= 1 && e.timer <= n) ? origins_[static_cast<size_t>(n - e.timer)] : LineRef{};
    if (ref.file == LineRef::kNone || ref.file >= files_.size() || files_[ref.file] != fe.file) {
      return Status::Error("no data file holds the line of timer " + std::to_string(e.timer));
    }
    std::string buf;
    // Every file after the one that holds the line is read on the way, and a
    // file that cannot be read stops the edit before anything changes. The
    // failure reported is the one this walk meets, from the last file back.
    for (size_t i = files_.size() - 1; i > ref.file; --i) {
      if (Status st = readRaw(files_[i], buf); !st.ok()) return st;
    }
    if (Status st = missedTimersAfter(ref.file, true); !st.ok()) return st;
  }
  return Status::Ok();
}

Status Torvex::prepare(const FileEdit& fe, Prepared& p) {
  p.edit = &fe;
  p.change.file = fe.file;
  p.rewrite = !fe.lines.empty();
  for (const std::string& line : fe.append) {
    if (Status st = CheckLineText(line); !st.ok()) return st;
  }
  for (const LineEdit& e : fe.lines) {
    if (e.kind == LineEdit::Kind::kDelete) continue;
    if (Status st = CheckLineText(e.text); !st.ok()) return st;
  }
  if (!p.rewrite) {
    for (const std::string& line : fe.append) {
      p.text += line;
      p.text.push_back('\n');
      p.change.lines.push_back({LineEdit::Kind::kInsert, LineChange::kAppended, {}, line});
    }
    bool exists = false;
    if (Status st = checkAppendTarget(fe.file, exists); !st.ok()) return st;
    p.change.created = !exists;
    return Status::Ok();
  }

  if (Status st = checkTimerLines(fe); !st.ok()) return st;
  if (Status st = readRaw(fe.file, p.old); !st.ok()) return st;
  const internal::DataFileText content(p.old);
  const std::vector<std::string_view> old_lines = content.Lines();
  p.old_count = old_lines.size();

  // Each edit at its line, in line order.
  std::vector<std::pair<size_t, const LineEdit*>> at;
  at.reserve(fe.lines.size());
  for (const LineEdit& e : fe.lines) {
    size_t j = e.line;
    if (e.timer != 0) {
      if (Status st = resolveTimerLine(e, fe.file, old_lines, j); !st.ok()) return st;
    }
    const size_t limit = e.kind == LineEdit::Kind::kInsert ? p.old_count : p.old_count - 1;
    if (j > limit) {
      return Status::Error("edit " + Dir + "/data/" + fe.file + ": no line " +
                           std::to_string(j + 1) + " (the file has " + std::to_string(p.old_count) +
                           ")");
    }
    if (e.kind != LineEdit::Kind::kInsert) {
      if (const char* name = LineBreakInside(old_lines[j]); name != nullptr) {
        return Status::Error("rewrite " + Dir + "/data/" + fe.file + ": line " +
                             std::to_string(j + 1) + " holds a line break (" + name +
                             ") before its end; it is not rewritten, so that no line after the "
                             "break is lost");
      }
    }
    at.emplace_back(j, &e);
  }
  // On one line, inserts go before it (in the order given); then at most
  // one replace or delete.
  std::stable_sort(at.begin(), at.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->kind == LineEdit::Kind::kInsert && b.second->kind != LineEdit::Kind::kInsert;
  });
  for (size_t k = 1; k < at.size(); ++k) {
    if (at[k].first == at[k - 1].first && at[k].second->kind != LineEdit::Kind::kInsert &&
        at[k - 1].second->kind != LineEdit::Kind::kInsert) {
      return Status::Error("edit " + Dir + "/data/" + fe.file + ": line " +
                           std::to_string(at[k].first + 1) + " is changed twice");
    }
  }

  composeLines(p, old_lines, at);
  p.change.rewritten = true;
  return Status::Ok();
}

void Torvex::composeLines(Prepared& p, const std::vector<std::string_view>& old_lines,
                          const std::vector<std::pair<size_t, const LineEdit*>>& at) {
  const FileEdit& fe = *p.edit;
  // The new lines: every old line as it was, but where an edit says.
  size_t next = 0;
  for (size_t j = 0; j <= p.old_count; ++j) {
    bool replaced = false;
    for (; next < at.size() && at[next].first == j; ++next) {
      const LineEdit& e = *at[next].second;
      const std::string_view before = j < p.old_count ? old_lines[j] : std::string_view();
      if (e.kind == LineEdit::Kind::kInsert) {
        p.lines.push_back({NewLine::kNew, e.text, e.as});
        p.change.lines.push_back({e.kind, j, {}, e.text});
        continue;
      }
      replaced = true;
      if (e.kind == LineEdit::Kind::kReplace) p.lines.push_back({NewLine::kNew, e.text, e.as, j});
      p.change.lines.push_back(
          {e.kind, j, std::string(before), e.kind == LineEdit::Kind::kDelete ? "" : e.text});
    }
    if (j < p.old_count && !replaced) p.lines.push_back({j, old_lines[j], nullptr});
  }
  for (size_t k = 0; k < fe.append.size(); ++k) {
    p.lines.push_back(
        {NewLine::kNew, fe.append[k], k < fe.append_as.size() ? fe.append_as[k] : nullptr});
    p.change.lines.push_back({LineEdit::Kind::kInsert, LineChange::kAppended, {}, fe.append[k]});
  }
  // Every line ended by a line feed; no line at all is an empty file.
  size_t size = 0;
  for (const NewLine& l : p.lines) size += l.text.size() + 1;
  p.text.reserve(size);
  for (const NewLine& l : p.lines) {
    p.text.append(l.text);
    p.text.push_back('\n');
  }
}

Status Torvex::Apply(const Edit& edit) { return applyEdit(edit, false, true); }

namespace {

// The record of a start across two files: its path, and whether `err`
// (of a call on it) says it is not there.
std::string RecordPath(const std::string& dir) { return dir + "/" + std::string(kStartPending); }
bool NoRecord(int err) { return err == ENOENT || err == ENOTDIR; }

class FirstInstant final : public Clock {
 public:
  Instant Now() override { return Instant{}; }
};

// Whether the lines of a record agree: a running timer, the same timer
// ended, and a new running timer that starts where it ends.
bool RecordAgrees(std::string_view running, std::string_view stopped, std::string_view started) {
  const ParsedTimer r = CreateTimerFromString(running);
  const ParsedTimer s = CreateTimerFromString(stopped);
  const ParsedTimer n = CreateTimerFromString(started);
  return r.status.ok() && s.status.ok() && n.status.ok() && r.timer.IsRunning() &&
         !s.timer.IsRunning() && !s.timer.Beg.IsZero() && s.timer.Beg == r.timer.Beg &&
         s.timer.Tags == r.timer.Tags && n.timer.IsRunning() && n.timer.Beg == s.timer.End;
}

}  // namespace

Status Torvex::checkNoPendingStart() const {
  // Writers complete a recorded start before they open the store
  // (SettlePendingStart): a record found now would be completed under
  // timers taken from the files before it.
  const std::string record = RecordPath(Dir);
  auto st = env_.fs->Stat(record);
  if (!st.ok()) return NoRecord(st.status().err()) ? Status::Ok() : st.status();
  return Status::Error(record +
                       ": a start cut short is to be completed before any change; nothing was "
                       "changed");
}

Status Torvex::SettlePendingStart(FileSystem& fs, const std::string& dir) {
  const std::string record = RecordPath(dir);
  std::string bytes;
  if (Status st = fs.ReadFile(record, bytes); !st.ok()) {
    return NoRecord(st.err()) ? Status::Ok() : st;
  }
  // The command opens the store again and prints what it cannot read then;
  // the record names the files, so the month of the clock plays no part.
  StringOutput unused;
  FirstInstant clock;
  Torvex store = CreateNewest(dir, StoreEnv{&fs, &clock, &unused}, 1);
  if (Status st = store.completeRecordedStart(bytes); !st.ok()) {
    return Status::Error("complete the start recorded in " + record + ": " + st.text());
  }
  if (Status st = fs.Unlink(record); !st.ok() && st.err() != ENOENT) return st;
  return Status::Ok();
}

Status Torvex::completeRecordedStart(std::string_view bytes) {
  // Five lines: the file of the running timer, its line as it was, its
  // line stopped, the file the new timer went to and the new timer's line.
  // The stop is made when the new line was written (it is the last line of
  // its file) and the running line is still exactly once in its file;
  // otherwise the start changed nothing (or was changed since) and the
  // record is only dropped.
  std::vector<std::string> parts;
  for (size_t from = 0; from < bytes.size() && parts.size() < 6;) {
    const size_t nl = bytes.find('\n', from);
    if (nl == std::string::npos) break;
    parts.emplace_back(bytes.substr(from, nl - from));
    from = nl + 1;
  }
  if (parts.size() != 5 || !RecordAgrees(parts[1], parts[2], parts[4])) return Status::Ok();
  const std::string& file = parts[0];
  const std::string& new_file = parts[3];
  if (file == new_file || !std::binary_search(files_.begin(), files_.end(), file) ||
      !std::binary_search(files_.begin(), files_.end(), new_file)) {
    return Status::Ok();
  }
  std::string appended;
  if (Status st = readRaw(new_file, appended); !st.ok()) return st;
  const std::vector<std::string_view> added = internal::DataFileText(appended).Lines();
  if (added.empty() || added.back() != parts[4]) return Status::Ok();
  std::string data;
  if (Status st = readRaw(file, data); !st.ok()) return st;
  const std::vector<std::string_view> lines = internal::DataFileText(data).Lines();
  const auto found = std::find(lines.begin(), lines.end(), parts[1]);
  if (found == lines.end() || std::find(found + 1, lines.end(), parts[1]) != lines.end()) {
    return Status::Ok();
  }
  Edit edit;
  FileEdit& fe = edit.files.emplace_back();
  fe.file = file;
  LineEdit& e = fe.lines.emplace_back();
  e.kind = LineEdit::Kind::kReplace;
  e.line = static_cast<size_t>(found - lines.begin());
  e.text = parts[2];
  return applyEdit(edit, false, false);
}

Status Torvex::applyEdit(const Edit& edit, bool newest, bool refuse_pending) {
  std::vector<Prepared> prepared(edit.files.size());
  EditRecord record;
  for (size_t i = 0; i < edit.files.size(); ++i) {
    if (Status st = prepare(edit.files[i], prepared[i]); !st.ok()) return st;
    record.files.push_back(prepared[i].change);
  }
  if (refuse_pending) {
    if (Status st = checkNoPendingStart(); !st.ok()) return st;
  }
  if (observer_ != nullptr) {
    if (Status st = observer_->BeforeWrite(record); !st.ok()) return st;
  }
  // What killed rewrites left behind goes first; a name that cannot be
  // removed now stays harmless until a later command.
  removeLeftovers();
  EditRecord done;
  Status result;
  for (Prepared& p : prepared) {
    const std::string& fn = p.edit->file;
    result = p.rewrite ? rewriteFile(fn, p.text, p.old) : appendText(fn, p.text);
    if (!result.ok()) break;
    if (p.rewrite) {
      takeRewrite(p, newest);
      p.change.content = &p.text;
    } else {
      takeAppend(p, newest);
    }
    done.files.push_back(std::move(p.change));
  }
  ResetIds();
  if (observer_ != nullptr && !done.files.empty()) observer_->AfterWrite(done);
  return result;
}

void Torvex::takeAppend(const Prepared& p, bool newest) {
  // The file is now known to the store, and lines counted from its end have
  // the new lines after them.
  const uint32_t index = indexOfFile(p.edit->file);
  const size_t added = p.edit->append.size();
  for (LineRef& ref : origins_) {
    if (ref.file == index && ref.from_end) ref.line += static_cast<uint32_t>(added);
  }
  // The new timers go after the timers of the file, if the store keeps the
  // timers before them.
  const auto end = std::find_if(origins_.begin(), origins_.end(), [&](const LineRef& r) {
    return r.file != LineRef::kNone && r.file > index;
  });
  // A started timer is the newest of the store, even when a file sorts
  // after the current month file: it is numbered 1 until the next command.
  const auto pos = newest ? origins_.size() : static_cast<size_t>(end - origins_.begin());
  const bool slice = pos > 0 && origins_[pos - 1].file == index;
  if (!complete_ && !slice && pos == 0 && (whole_from_ == UINT32_MAX || index < whole_from_))
    return;
  std::vector<Timer> made;
  std::vector<LineRef> refs;
  for (size_t k = 0; k < added; ++k) {
    Timer t;
    const Timer* as = k < p.edit->append_as.size() ? p.edit->append_as[k] : nullptr;
    if (as != nullptr) {
      t = *as;
    } else {
      Status why;
      if (internal::ReadLine(p.edit->append[k], t, &tag_cache_, why) != internal::LineKind::kTimer)
        continue;
    }
    made.push_back(std::move(t));
    refs.push_back({index, static_cast<uint32_t>(added - 1 - k), true});
  }
  const auto at = static_cast<std::ptrdiff_t>(pos);
  timers_.insert(timers_.begin() + at, std::make_move_iterator(made.begin()),
                 std::make_move_iterator(made.end()));
  origins_.insert(origins_.begin() + at, refs.begin(), refs.end());
}

bool Torvex::newLineTimer(const NewLine& l, std::vector<Timer>& given, size_t& next_given,
                          Timer& t) {
  if (l.as != nullptr) {
    t = std::move(given[next_given++]);
    return true;
  }
  Status why;
  return internal::ReadLine(l.text, t, &tag_cache_, why) == internal::LineKind::kTimer;
}

void Torvex::takeRewrite(const Prepared& p, bool newest) {
  const uint32_t index = indexOfFile(p.edit->file);
  // The timers of the file in memory, by the old line each came from: one
  // run of the list, but for a timer started in this store, which is last.
  std::vector<std::pair<size_t, size_t>> held;  // old line, place in `timers_`
  for (size_t i = 0; i < origins_.size(); ++i) {
    const LineRef& r = origins_[i];
    if (r.file == index) held.emplace_back(r.from_end ? p.old_count - 1 - r.line : r.line, i);
  }
  std::sort(held.begin(), held.end());
  // Where a run of new timers goes: in place of the old ones, or where the
  // file's timers would be.
  const auto after = std::find_if(origins_.begin(), origins_.end(), [&](const LineRef& r) {
    return r.file != LineRef::kNone && r.file >= index;
  });
  size_t lo = static_cast<size_t>(after - origins_.begin());
  for (const auto& h : held) lo = std::min(lo, h.second);

  // Lines the next reading drops: white space left at the top of the file.
  const std::string_view kept = TrimSpace(p.text);
  const std::string_view top(p.text.data(), static_cast<size_t>(kept.data() - p.text.data()));
  const size_t dropped =
      kept.empty() ? 0 : static_cast<size_t>(std::count(top.begin(), top.end(), '\n'));

  // Mostly a timer's line rewritten: its timer replaced in its place.
  if (dropped == 0 && !(newest && !p.edit->append.empty()) && takeReplaced(p, index, held)) {
    return;
  }
  // The timers given for new lines are taken first: one may be a timer of
  // this very file, about to be moved.
  std::vector<Timer> given;
  for (const NewLine& l : p.lines) {
    if (l.old == NewLine::kNew && l.as != nullptr) given.push_back(*l.as);
  }
  std::vector<Timer> made;
  std::vector<LineRef> refs;
  made.reserve(p.lines.size());
  refs.reserve(p.lines.size());
  size_t next_given = 0;
  bool seen_held = lo > 0 || complete_ || (whole_from_ != UINT32_MAX && index >= whole_from_);
  // The appended lines of a start: their timers go last, as in takeAppend.
  const size_t appended = newest ? p.edit->append.size() : 0;
  std::vector<Timer> last;
  std::vector<LineRef> last_refs;
  for (size_t k = 0; k < p.lines.size(); ++k) {
    const NewLine& l = p.lines[k];
    if (k + appended >= p.lines.size()) {
      Timer t;
      if (!newLineTimer(l, given, next_given, t)) continue;
      last.push_back(std::move(t));
      last_refs.push_back({index, static_cast<uint32_t>(k >= dropped ? k - dropped : 0), false});
      continue;
    }
    const auto line = static_cast<uint32_t>(k >= dropped ? k - dropped : 0);
    if (l.old != NewLine::kNew) {
      const auto it = std::lower_bound(held.begin(), held.end(), std::make_pair(l.old, size_t{0}));
      if (it != held.end() && it->first == l.old) {
        made.push_back(std::move(timers_[it->second]));
        refs.push_back({index, line, false});
        seen_held = true;
      }
      continue;
    }
    Timer t;
    if (!newLineTimer(l, given, next_given, t)) continue;
    // A timer kept is replaced in its place. Above the oldest timer kept, a
    // new timer may be older than timers the store let go: it is not kept
    // either.
    const auto it =
        std::lower_bound(held.begin(), held.end(), std::make_pair(l.replaces, size_t{0}));
    if (l.replaces != NewLine::kNew && it != held.end() && it->first == l.replaces)
      seen_held = true;
    if (!seen_held) continue;
    made.push_back(std::move(t));
    refs.push_back({index, line, false});
  }
  placeTimers(held, lo, made, refs);
  timers_.insert(timers_.end(), std::make_move_iterator(last.begin()),
                 std::make_move_iterator(last.end()));
  origins_.insert(origins_.end(), last_refs.begin(), last_refs.end());
}

bool Torvex::takeReplaced(const Prepared& p, uint32_t index,
                          const std::vector<std::pair<size_t, size_t>>& held) {
  // Every line where it was, each new one in place of a line whose timer is
  // held: then the timers kept are the ones held, in their order, as
  // takeRewrite would make them.
  if (p.lines.size() != p.old_count || held.empty()) return false;
  std::vector<std::pair<size_t, Timer>> replaced;  // place, new timer
  for (size_t k = 0; k < p.lines.size(); ++k) {
    const NewLine& l = p.lines[k];
    if (l.old == k) continue;
    if (l.old != NewLine::kNew || l.replaces != k) return false;
    const auto it = std::lower_bound(held.begin(), held.end(), std::make_pair(k, size_t{0}));
    if (it == held.end() || it->first != k) return false;
    Timer& t = replaced.emplace_back(it->second, Timer()).second;
    if (l.as != nullptr) {
      t = *l.as;
      continue;
    }
    Status why;
    if (internal::ReadLine(l.text, t, &tag_cache_, why) != internal::LineKind::kTimer) {
      return false;
    }
  }
  for (auto& [place, t] : replaced) timers_[place] = std::move(t);
  for (const auto& [line, place] : held) {
    origins_[place] = {index, static_cast<uint32_t>(line), false};
  }
  return true;
}

void Torvex::placeTimers(const std::vector<std::pair<size_t, size_t>>& held, size_t lo,
                         std::vector<Timer>& made, const std::vector<LineRef>& refs) {
  if (made.size() == held.size()) {
    // As many timers as before (a timer's line rewritten): in their places.
    for (size_t i = 0; i < held.size(); ++i) {
      timers_[held[i].second] = std::move(made[i]);
      origins_[held[i].second] = refs[i];
    }
    return;
  }
  // Fewer or more: the file's timers go, and the new ones take the place of
  // the first.
  std::vector<size_t> places;
  places.reserve(held.size());
  for (const auto& h : held) places.push_back(h.second);
  std::sort(places.begin(), places.end());
  for (size_t i = places.size(); i-- > 0;) {
    timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(places[i]));
    origins_.erase(origins_.begin() + static_cast<std::ptrdiff_t>(places[i]));
  }
  const auto at = static_cast<std::ptrdiff_t>(lo);
  timers_.insert(timers_.begin() + at, std::make_move_iterator(made.begin()),
                 std::make_move_iterator(made.end()));
  origins_.insert(origins_.begin() + at, refs.begin(), refs.end());
}

}  // namespace torvex
