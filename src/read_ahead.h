// Reading the data files of a store in order, a few files ahead of the code
// that looks at their lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex::internal {

// Reads the files `prefix + name` for each of `names`, in order, each with
// one FileSystem::ReadFile call. When there are enough files and the machine
// has a second processor, the reads run on a thread of their own, up to
// kSlots files ahead of the one taken: the time in the system's read calls
// is then spent beside the time of the caller. Only that thread calls the
// file system until the ReadAhead is gone; the calls are the same, in the
// same order, either way.
class ReadAhead {
 public:
  // `fs` and `names` must outlive the ReadAhead. Without `thread`, every
  // file is read in Next or Take, however many there are.
  ReadAhead(FileSystem& fs, std::string prefix, const std::vector<std::string>& names,
            bool thread = true);
  // Stops the reads not yet made and waits for the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The outcome of reading the next file (file 0 first) and, when it was
  // read, its bytes in `bytes`, valid until the next call. An exception met
  // while reading is thrown here, at the file it stopped.
  Status Next(std::string_view& bytes);
  // As Next, but the bytes are handed over in `bytes` (what it held before
  // is given up): for a caller that keeps them.
  Status Take(std::string& bytes);

  // Fewer files than this are read on the caller's thread.
  static constexpr size_t kThreadFiles = 512;

 private:
  static constexpr uint32_t kSlots = 8;
  struct Slot {
    Status status;
    std::string bytes;
  };

  // The slot of the next file, once it has been read.
  Slot& next();
  void readAll();
  void readOne(size_t i, Slot& slot);

  FileSystem& fs_;
  const std::string prefix_;
  const std::vector<std::string>& names_;
  Slot slots_[kSlots];
  size_t next_ = 0;  // the next file Next gives
  // Files read (and their slots filled), and files taken and done with
  // (their slots free again); both only grow.
  std::atomic<uint32_t> published_{0};
  std::atomic<uint32_t> consumed_{0};
  // The files taken at which the reader, waiting for free slots, is to be
  // woken.
  std::atomic<uint32_t> wake_at_{0};
  // The files read at which the taker, waiting for its file, is to be
  // woken.
  std::atomic<uint32_t> wanted_{0};
  std::atomic<bool> stop_{false};
  // An exception of the thread at file error_at_, set before error_at_ is.
  std::exception_ptr error_;
  std::atomic<size_t> error_at_{SIZE_MAX};
  std::thread reader_;
};

}  // namespace torvex::internal
