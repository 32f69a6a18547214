// Opening a store without keeping its timers: each one is handed to a
// visitor as its file is read, and again, numbered, from the bytes kept.
#include <string>
#include <string_view>

#include "data_file.h"
#include "read_ahead.h"
#include "timer_internal.h"
#include "torvex/torvex.h"

namespace torvex {

uint64_t Torvex::walkFile(uint32_t file, std::string_view content, TimerVisitor* v, int64_t* id,
                          bool note_failure) {
  // The lines as addTimers takes them: the same reader, the same stop at a
  // line that does not read.
  if (v != nullptr) v->OnFile(file, content);
  uint64_t count = 0;
  uint32_t j = 0;  // the line, from 0
  internal::ForEachLine(content, [&](std::string_view line) {
    Timer t;
    Status why;
    switch (internal::ReadLine(line, t, &tag_cache_, why)) {
      case internal::LineKind::kTimer:
        if (note_failure) {
          for (size_t k = 0; k < t.Tags.size(); ++k) listTag(t.Tags.handle(k));
        }
        if (id != nullptr) t.Id = (*id)--;
        if (v != nullptr) v->OnTimer(t, file, j + 1, line);
        ++count;
        break;
      case internal::LineKind::kOther:
        break;
      case internal::LineKind::kMalformed:
        if (note_failure)
          load_failures_.emplace_back(
              file, internal::MalformedLine(Dir, files_[file], content, j, line, why));
        return false;
    }
    ++j;
    return true;
  });
  return count;
}

Torvex Torvex::CreateWalk(std::string dir, const StoreEnv& env, TimerVisitor* during, bool keep) {
  Torvex store(env);
  store.Dir = std::move(dir);
  store.CurrDataFile = internal::MonthFileName(env.clock->Now());
  store.files_ = store.getTimerFiles();
  internal::ReadAhead reads(*env.fs, store.Dir + "/data/", store.files_);
  for (uint32_t i = 0; i < store.files_.size(); ++i) {
    std::string kept;  // the file's bytes, when they are kept
    std::string_view bytes;
    Status st;
    if (keep) {
      st = reads.Take(kept);
      bytes = kept;
    } else {
      st = reads.Next(bytes);
    }
    if (!st.ok()) {
      store.printReadFailure(st);
      store.load_failures_.emplace_back(i, ReadFailure(store.files_[i], st));
      continue;
    }
    const std::string_view content = internal::DataFileText(bytes).content();
    store.walked_ += store.walkFile(i, content, during, nullptr, true);
    if (keep) store.walk_kept_.emplace_back(i, std::move(kept));
  }
  return store;
}

void Torvex::WalkAgain(TimerVisitor& v) {
  auto id = static_cast<int64_t>(walked_);
  for (const auto& [file, bytes] : walk_kept_) {
    (void)walkFile(file, internal::DataFileText(bytes).content(), &v, &id, false);
  }
}

}  // namespace torvex
