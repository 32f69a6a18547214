// Writing the result of a merge or an import over a file.
#pragma once

#include <string>
#include <string_view>

#include "torvex/file_system.h"
#include "torvex/status.h"
#include "torvex/torvex.h"

namespace torvex::app {

// Replaces the content of `path` by `text` at once: written to a new file
// beside it (".NAME.torvex-tmp", with the permission bits of `path`, 0644
// less the umask when it is not there), flushed, renamed over it, and the directory
// flushed. On failure `path` is as it was and the new file is gone.
Status ReplaceFileAtomically(FileSystem& fs, const std::string& path, std::string_view text);

// Makes data file `name` of `store` hold the lines of `text` through the
// store's one write path (Torvex::Apply): the lines that differ from those
// of `old` (its content as read; `exists` false when there is no such
// file) replaced, the extra ones deleted, the new ones appended, behind a
// backup of the file in data-backups/; the store takes the change in.
// Nothing is written when the lines are the same.
Status ReplaceDataFile(Torvex& store, const std::string& name, bool exists, std::string_view old,
                       std::string_view text);

}  // namespace torvex::app
