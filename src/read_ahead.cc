#include "read_ahead.h"

#include <algorithm>
#include <system_error>

namespace torvex::internal {

namespace {

// How many times Next looks for the file before it sleeps until the reader
// says it is there: a file is read in some microseconds.
constexpr int kSpins = 2000;

}  // namespace

ReadAhead::ReadAhead(FileSystem& fs, std::string prefix, const std::vector<std::string>& names,
                     bool thread)
    : fs_(fs), prefix_(std::move(prefix)), names_(names) {
  if (thread && names_.size() >= kThreadFiles && names_.size() < UINT32_MAX &&
      std::thread::hardware_concurrency() > 1) {
    try {
      reader_ = std::thread([this] { readAll(); });
    } catch (const std::system_error&) {
      // No thread to be had: every file is read in Next.
    }
  }
}

ReadAhead::~ReadAhead() {
  if (!reader_.joinable()) return;
  stop_.store(true, std::memory_order_relaxed);
  consumed_.store(UINT32_MAX, std::memory_order_release);
  consumed_.notify_one();
  reader_.join();
}

void ReadAhead::readOne(size_t i, Slot& slot) {
  slot.status = fs_.ReadFile(prefix_ + names_[i], slot.bytes);
}

void ReadAhead::readAll() {
  const auto n = static_cast<uint32_t>(names_.size());
  for (uint32_t i = 0; i < n; ++i) {
    // The slot of file i is free once file i - kSlots has been taken. When
    // none is, the reader sleeps until half of them are free, and is woken
    // only then: then it reads several files for each time it sleeps, not
    // one each time a file is taken.
    for (bool full = false;;) {
      const uint32_t done = consumed_.load();
      if (stop_.load(std::memory_order_relaxed)) return;
      if (i < done || i - done < (full ? kSlots / 2 : kSlots)) break;
      if (!full) {
        full = true;
        wake_at_.store(i - kSlots / 2 + 1);
        continue;  // taken again after wake_at_ is seen
      }
      consumed_.wait(done);
    }
    try {
      readOne(i, slots_[i % kSlots]);
    } catch (...) {
      error_ = std::current_exception();
      error_at_.store(i, std::memory_order_release);
      published_.store(n, std::memory_order_release);
      published_.notify_one();
      return;
    }
    published_.store(i + 1);
    if (i + 1 >= wanted_.load()) published_.notify_one();
  }
}

ReadAhead::Slot& ReadAhead::next() {
  const size_t i = next_++;
  if (!reader_.joinable()) {
    readOne(i, slots_[0]);
    return slots_[0];
  }
  // The slot of the file taken before this one is free again.
  if (i > 0) {
    consumed_.store(static_cast<uint32_t>(i));
    if (i >= wake_at_.load()) consumed_.notify_one();
  }
  // Once it has spun, the taker sleeps until the reader is half the slots
  // ahead (or at the end), and is woken only then.
  for (int spins = 0; published_.load(std::memory_order_acquire) <= i;) {
    if (++spins < kSpins) continue;
    wanted_.store(static_cast<uint32_t>(std::min(i + kSlots / 2, names_.size())));
    const uint32_t ready = published_.load();
    if (ready <= i) published_.wait(ready);
  }
  if (error_at_.load(std::memory_order_acquire) <= i) std::rethrow_exception(error_);
  return slots_[i % kSlots];
}

Status ReadAhead::Next(std::string_view& bytes) {
  bytes = {};
  const Slot& slot = next();
  if (slot.status.ok()) bytes = slot.bytes;
  return slot.status;
}

Status ReadAhead::Take(std::string& bytes) {
  Slot& slot = next();
  // The slot is this thread's until the next call: the reader fills it
  // again only after that.
  bytes.swap(slot.bytes);
  if (!slot.status.ok()) bytes.clear();
  return slot.status;
}

}  // namespace torvex::internal
