// Error values: a failure is a text; success is the absence of one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace torvex {

// Status carries the outcome of an operation that can fail. A success holds
// nothing and costs nothing to make; a failure holds the text shown to the user
// and, for a failed system call, its errno (0 otherwise).
class [[nodiscard]] Status {
 public:
  Status() = default;

  static Status Ok() { return Status(); }
  static Status Error(std::string text, int err = 0) { return Status(std::move(text), err); }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }
  int err() const { return err_; }

 private:
  Status(std::string text, int err) : failed_(true), err_(err), text_(std::move(text)) {}

  bool failed_ = false;
  int err_ = 0;
  std::string text_;
};

// The text of a failed file-system call: "<op> <path>: <reason>", the reason
// being the system's description of `err` in lower case.
Status IoError(std::string_view op, std::string_view path, int err);

// The text of a failed flush that names what was flushed: "fsync <path>:
// <reason>". Used for the flushes of new content and of directories, where
// the path tells which of several flushes failed.
Status SyncError(std::string_view path, int err);

// The system's description of `err` in lower case ("no such file or directory").
std::string ErrnoText(int err);

// Result<T> holds either a value or the failure that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}           // NOLINT(google-explicit-constructor)
  Result(Status failure) : v_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  // REQUIRES: ok()
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The failure; Status::Ok() when the result holds a value.
  Status status() const { return ok() ? Status::Ok() : std::get<1>(v_); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace torvex
