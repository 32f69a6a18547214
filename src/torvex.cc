#include "torvex/torvex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>

#include "data_file.h"
#include "read_ahead.h"
#include "timer_internal.h"
#include "torvex/text.h"

namespace torvex {

namespace {

void AppendTwoDigits(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

// "YYYY-MM.data" for the local month of `now`.
std::string internal::MonthFileName(const Instant& now) {
  CivilTime c = CivilFromSeconds(now.sec + now.utc_offset);
  std::string name;
  int64_t y = c.year;
  name.push_back(static_cast<char>('0' + (y / 1000) % 10));
  name.push_back(static_cast<char>('0' + (y / 100) % 10));
  AppendTwoDigits(name, static_cast<int>(y % 100));
  name.push_back('-');
  AppendTwoDigits(name, c.month);
  name += ".data";
  return name;
}

Torvex Torvex::Create(std::string dir, const StoreEnv& env) {
  Torvex store(env);
  store.Dir = std::move(dir);
  store.CurrDataFile = internal::MonthFileName(env.clock->Now());
  store.files_ = store.getTimerFiles();
  store.load_total_ = store.files_.size();
  // The files are read a few ahead of the one taken, on a thread of their
  // own when that pays (see ReadAhead): the same calls, in the same order.
  internal::ReadAhead reads(*env.fs, store.Dir + "/data/", store.files_);
  for (uint32_t i = 0; i < store.files_.size(); ++i) {
    store.load_done_ = i;
    std::string_view bytes;
    if (Status st = reads.Next(bytes); !st.ok()) {
      store.printReadFailure(st);
      store.load_failures_.emplace_back(i, ReadFailure(store.files_[i], st));
      continue;
    }
    // A file that fails keeps the timers read before the failure.
    (void)store.takeFile(i, bytes);
  }
  store.load_total_ = 0;
  store.ResetIds();
  return store;
}

void Torvex::ResetIds() {
  int64_t id = 1;
  for (auto it = timers_.rbegin(); it != timers_.rend(); ++it) it->Id = id++;
}

bool Torvex::HasTag(std::string_view tg) const {
  TagHandle h{};
  return tag_table::Find(tg, h) && listed(h);
}

void Torvex::AddTag(std::string_view tg) { listTag(tag_cache_.Intern(tg)); }

bool Torvex::listed(TagHandle h) const {
  const auto i = static_cast<size_t>(h);
  return i < tag_listed_.size() && tag_listed_[i];
}

void Torvex::listTag(TagHandle h) {
  const auto i = static_cast<size_t>(h);
  if (i >= tag_listed_.size()) tag_listed_.resize(std::max(i + 1, 2 * tag_listed_.size()));
  if (tag_listed_[i]) return;
  // Marked only once it is in the list: a failed emplace leaves both as they were.
  tags_.emplace_back(tag_table::View(h));
  tag_listed_[i] = true;
}

std::vector<std::string> Torvex::getTimerFiles() {
  DataFileListing listing = ListDataFiles(*env_.fs, Dir);
  leftovers_ = std::move(listing.leftovers);
  conflict_copies_ = std::move(listing.conflict_copies);
  dir_listed_ = listing.listed;
  if (!listing.listed) {
    dir_failure_ = listing.failure;
    // A data directory that is there but cannot be listed looks like an
    // empty store: a start would leave the running timer running beside the
    // new one. The writes are stopped by it; a missing one is just empty.
    if (listing.failure.kind == LoadFailureKind::kDataDirUnreadable)
      load_failures_.emplace_back(LineRef::kNone, std::move(listing.failure));
  }
  return std::move(listing.files);
}

Status Torvex::readRaw(const std::string& fn, std::string& buf) {
  Status st = env_.fs->ReadFile(Dir + "/data/" + fn, buf);
  if (!st.ok()) printReadFailure(st);
  return st;
}

void Torvex::printReadFailure(const Status& st) {
  env_.out->Write(st.text());
  env_.out->Write("\n");
}

Status Torvex::readDataFile(const std::string& fn, std::string& buf,
                            std::vector<std::string_view>& lines) {
  lines.clear();
  if (Status st = readRaw(fn, buf); !st.ok()) return st;
  lines = internal::DataFileText(buf).Lines();
  return Status::Ok();
}

uint32_t Torvex::indexOfFile(const std::string& name) {
  auto pos = std::lower_bound(files_.begin(), files_.end(), name);
  const auto index = static_cast<uint32_t>(pos - files_.begin());
  if (pos != files_.end() && *pos == name) return index;
  files_.insert(pos, name);
  for (LineRef& ref : origins_) {
    if (ref.file != LineRef::kNone && ref.file >= index) ++ref.file;
  }
  for (auto& failure : load_failures_) {
    if (failure.first != LineRef::kNone && failure.first >= index) ++failure.first;
  }
  // A new file just before the first file held whole is empty: whole too.
  if (whole_from_ != UINT32_MAX && index < whole_from_) ++whole_from_;
  return index;
}

Status Torvex::takeFile(uint32_t file_index, std::string_view bytes) {
  load_bytes_ += bytes.size();
  // Month files are much alike: the timers of the files read so far tell
  // how many the whole directory holds, and one early reserve saves moving
  // the whole list over and over as it grows. Never more than the bytes
  // read so far can hold (the shortest timer line takes kMinLineBytes, with
  // its line feed) or eight times the timers taken so far, whichever is
  // more, though: room reserved and never used is address space only, and
  // a list that moves a few times, each time to eight times its size, is
  // moved little more than once in all.
  constexpr size_t kMinLineBytes = 4 + kStampLen + 1;
  const size_t done = load_done_;
  if (done > 0 && load_total_ > done &&
      timers_.size() + timers_.size() / done > timers_.capacity()) {
    const size_t expected = timers_.size() * load_total_ / done;
    size_t capacity = std::max(expected + expected / 16, timers_.capacity() * 5 / 4);
    capacity =
        std::min(capacity, std::max((load_bytes_ + done + 1) / kMinLineBytes, 8 * timers_.size()));
    if (capacity > timers_.capacity()) {
      timers_.reserve(capacity);
      origins_.reserve(capacity);
    }
  }
  LoadFailure failure;
  if (addTimers(file_index, bytes, &failure)) return Status::Ok();
  Status st = failure.status;
  load_failures_.emplace_back(file_index, std::move(failure));
  return st;
}

bool Torvex::addTimers(uint32_t file_index, std::string_view raw, LoadFailure* failure) {
  const internal::DataFileText text(raw);
  const std::string_view content = text.content();
  bool malformed = false;
  size_t j = 0;  // the line, from 0
  auto take = [&](std::string_view line) {
    // Read straight into the list's new last place; taken back when the line
    // gives no timer.
    Timer& t = timers_.emplace_back();
    Status why;
    switch (internal::ReadLine(line, t, &tag_cache_, why)) {
      case internal::LineKind::kTimer:
        for (size_t k = 0; k < t.Tags.size(); ++k) listTag(t.Tags.handle(k));
        origins_.push_back({file_index, static_cast<uint32_t>(j), false});
        break;
      case internal::LineKind::kOther:
        timers_.pop_back();
        break;
      case internal::LineKind::kMalformed:
        // A malformed stamp ends the loading of this file; what came before
        // stays.
        timers_.pop_back();
        if (failure != nullptr)
          *failure = internal::MalformedLine(Dir, files_[file_index], content, j, line, why);
        malformed = true;
        return false;
    }
    ++j;
    return true;
  };
  internal::ForEachLine(content, take);
  return !malformed;
}

size_t Torvex::countTimers(uint32_t file_index, std::string_view raw) {
  // The lines addTimers takes, told apart the same way: a line the writer
  // wrote is a timer as it stands; any other is read as addTimers reads it.
  // (CreateNewest keeps files by these counts: one too many would let go of
  // a file whose timers it needs.)
  const internal::DataFileText text(raw);
  size_t count = 0;
  size_t j = 0;  // the line, from 0
  internal::WalkLines(
      text.content(),
      [&](std::string_view) {
        ++count;
        ++j;
      },
      [&](std::string_view line) {
        Timer t;
        Status why;
        switch (internal::ReadLine(line, t, &tag_cache_, why)) {
          case internal::LineKind::kTimer:
            ++count;
            break;
          case internal::LineKind::kOther:
            break;
          case internal::LineKind::kMalformed:
            load_failures_.emplace_back(
                file_index,
                internal::MalformedLine(Dir, files_[file_index], text.content(), j, line, why));
            return false;
        }
        ++j;
        return true;
      });
  return count;
}

Torvex Torvex::CreateNewest(std::string dir, const StoreEnv& env, size_t newest) {
  newest = std::max<size_t>(newest, 1);
  Torvex store(env);
  store.Dir = std::move(dir);
  store.CurrDataFile = internal::MonthFileName(env.clock->Now());
  store.files_ = store.getTimerFiles();
  // Every file is read and its timers counted, in order, as Create reads
  // them; only the bytes of the newest files are kept, as few as hold
  // `newest` timers, and only their timers are made.
  struct Held {
    uint32_t file;
    std::string bytes;
    size_t count;
  };
  std::deque<Held> held;
  size_t held_count = 0;
  std::string spare;  // the bytes of a file let go, for the next one
  internal::ReadAhead reads(*env.fs, store.Dir + "/data/", store.files_);
  for (uint32_t i = 0; i < store.files_.size(); ++i) {
    std::string_view read;
    if (Status st = reads.Next(read); !st.ok()) {
      store.printReadFailure(st);
      store.load_failures_.emplace_back(i, ReadFailure(store.files_[i], st));
      continue;
    }
    const size_t count = store.countTimers(i, read);
    std::string bytes;
    bytes.swap(spare);  // its room, if a file was let go
    bytes.assign(read);
    held.push_back({i, std::move(bytes), count});
    held_count += count;
    while (held_count - held.front().count >= newest) {
      held_count -= held.front().count;
      if (held.front().count > 0) store.complete_ = false;
      spare = std::move(held.front().bytes);
      held.pop_front();
    }
  }
  store.timers_.reserve(held_count);
  store.origins_.reserve(held_count);
  for (const Held& h : held) {
    // The failure, if any, was kept by countTimers, at its place.
    (void)store.addTimers(h.file, h.bytes, nullptr);
  }
  // The oldest file kept may hold more timers than asked for.
  if (store.timers_.size() > newest) {
    store.complete_ = false;
    const auto extra = static_cast<std::ptrdiff_t>(store.timers_.size() - newest);
    store.timers_.erase(store.timers_.begin(), store.timers_.begin() + extra);
    store.origins_.erase(store.origins_.begin(), store.origins_.begin() + extra);
    store.tags_.clear();
    store.tag_listed_.clear();
    for (const Timer& t : store.timers_) {
      for (size_t k = 0; k < t.Tags.size(); ++k) store.listTag(t.Tags.handle(k));
    }
  }
  store.ResetIds();
  return store;
}

Torvex Torvex::CreateRecent(std::string dir, const StoreEnv& env,
                            const std::function<size_t(const std::vector<std::string>&)>& first) {
  Torvex store(env);
  store.Dir = std::move(dir);
  store.CurrDataFile = internal::MonthFileName(env.clock->Now());
  store.files_ = store.getTimerFiles();
  const size_t from = std::min(first(store.files_), store.files_.size());
  if (from > 0) store.complete_ = false;
  store.whole_from_ = static_cast<uint32_t>(from);
  store.load_total_ = store.files_.size() - from;
  std::string buf;
  for (size_t i = from; i < store.files_.size(); ++i) {
    store.load_done_ = i - from;
    const auto index = static_cast<uint32_t>(i);
    if (Status st = store.readRaw(store.files_[i], buf); !st.ok()) {
      store.load_failures_.emplace_back(index, ReadFailure(store.files_[i], st));
      continue;
    }
    (void)store.takeFile(index, buf);
  }
  store.load_total_ = 0;
  store.ResetIds();
  return store;
}

Status Torvex::ReadFileTimers(const std::string& dir, const StoreEnv& env, const std::string& name,
                              std::vector<Timer>& out, bool& whole) {
  Torvex store(env);
  store.Dir = dir;
  store.files_ = {name};
  std::string buf;
  whole = false;
  if (Status st = store.readRaw(name, buf); !st.ok()) return st;
  whole = store.takeFile(0, buf).ok();
  out = std::move(store.timers_);
  return Status::Ok();
}

Status Torvex::missedTimersAfter(uint32_t file, bool directories_count) const {
  const LoadFailure* f = missedAfter(file, directories_count);
  return f == nullptr ? Status::Ok() : f->status;
}

const LoadFailure* Torvex::MissedTimers() const { return missedAfter(LineRef::kNone, false); }

const LoadFailure* Torvex::missedAfter(uint32_t file, bool directories_count) const {
  for (const auto& [index, failure] : load_failures_) {
    // A data directory that could not be listed may hold any timer.
    if (index == LineRef::kNone) return &failure;
    if (file != LineRef::kNone && index <= file) continue;
    // A line that stopped the loading of its file leaves the numbering of
    // the timers loaded (the ones listed) as it is.
    if (failure.kind == LoadFailureKind::kMalformedLine) continue;
    // A directory or a pipe holds no timer lines; a file that could not be
    // read this time may well have.
    if (!directories_count && !MayHideTimers(failure.kind)) continue;
    return &failure;
  }
  return nullptr;
}

}  // namespace torvex
