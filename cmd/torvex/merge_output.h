// Writing the result of a merge or an import over a file.
#pragma once

#include <string>
#include <string_view>

#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex::app {

// Replaces the content of `path` by `text` at once: written to a new file
// beside it (".NAME.torvex-tmp", with the permission bits of `path`, 0644
// less the umask when it is not there), flushed, renamed over it, and the directory
// flushed. On failure `path` is as it was and the new file is gone.
Status ReplaceFileAtomically(FileSystem& fs, const std::string& path, std::string_view text);

}  // namespace torvex::app
