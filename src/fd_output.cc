/*
 * Gathers text in a buffer and writes it to a descriptor in blocks; the first failure is kept, and
 * from then on new text is dropped and Flush returns that failure.
 */
#include "torvex/output.h"

#include <unistd.h>

#include <cerrno>

namespace torvex {

namespace {

Status WriteFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError("write", fd == 1 ? "standard output" : "standard error", errno);
    }
    // A write may take only part of the data; the loop sends the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

}  // namespace

void FdOutput::Write(std::string_view text) {
  if (!failure_.ok()) return;
  if (buf_.size() + text.size() > kBlock) {
    if (!Flush().ok()) return;
  }
  // A large block goes out as it is, rather than through another copy.
  if (buf_.empty() && text.size() >= kBlock / 2) {
    // Only reached with an empty buffer, so this text cannot overtake earlier text.
    failure_ = WriteFd(fd_, text);
    return;
  }
  buf_.append(text);
}

Status FdOutput::Flush() {
  if (failure_.ok() && !buf_.empty()) failure_ = WriteFd(fd_, buf_);
  buf_.clear();
  return failure_;
}

}  // namespace torvex
