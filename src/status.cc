#include "torvex/status.h"

#include <string.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace torvex {

namespace {

// strerror_r comes in two shapes: the XSI one returns an int and fills the
// buffer, the GNU one returns a pointer that may or may not be the buffer.
// Overloads on the return type pick the right reading for whichever is
// declared.
[[maybe_unused]] const char* StrerrorResult(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* StrerrorResult(const char* text, const char* /*buf*/) { return text; }

}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  buf[0] = '\0';
  const char* text = StrerrorResult(strerror_r(err, buf, sizeof buf), buf);
  std::string out =
      (text != nullptr && text[0] != '\0') ? text : "unknown error " + std::to_string(err);
  // Lower-case ASCII only, never through the locale: the texts must not
  // depend on the user's environment.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Status IoError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (op != "fsync") {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += ErrnoText(err);
  return Status::Error(std::move(text), err);
}

Status SyncError(std::string_view path, int err) {
  return Status::Error("fsync " + std::string(path) + ": " + ErrnoText(err), err);
}

}  // namespace torvex
