#include "torvex/conflict_copy.h"

namespace torvex {

namespace {

// The extension of `rest` (from its last full stop), or "".
std::string_view Extension(std::string_view rest) {
  const size_t dot = rest.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
}

std::optional<std::string> Join(std::string_view base, std::string_view ext) {
  if (base.empty()) return std::nullopt;
  return std::string(base) + std::string(ext);
}

}  // namespace

std::optional<std::string> ConflictCopyOf(std::string_view name) {
  // Syncthing puts its mark before the extension.
  if (const size_t at = name.find(".sync-conflict-"); at != std::string_view::npos) {
    return Join(name.substr(0, at), Extension(name.substr(at + 1)));
  }
  // Dropbox, and Nextcloud's newer form: " (" ... "conflicted copy" ... ")".
  if (const size_t mark = name.find("conflicted copy"); mark != std::string_view::npos) {
    const size_t open = name.rfind(" (", mark);
    const size_t close = name.find(')', mark);
    if (open != std::string_view::npos && close != std::string_view::npos) {
      return Join(name.substr(0, open), name.substr(close + 1));
    }
  }
  // ownCloud and Nextcloud's older form.
  if (const size_t at = name.find("_conflict-"); at != std::string_view::npos) {
    return Join(name.substr(0, at), Extension(name.substr(at + 1)));
  }
  return std::nullopt;
}

}  // namespace torvex
