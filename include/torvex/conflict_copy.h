// The copies file-sync tools leave beside a file that two machines changed
// apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvex {

// The name of the data file that `name`, an entry of data/, is a conflict
// copy of, or nullopt when it is none. Recognised are the copies of
//   Syncthing:          NAME.sync-conflict-DATE-TIME-DEVICE.EXT
//   Dropbox:            NAME (... conflicted copy ...).EXT
//   Nextcloud, ownCloud: NAME_conflict-DATE-TIME.EXT and NAME (conflicted copy ...).EXT
// each of which belongs to NAME.EXT (2026-12.data).
std::optional<std::string> ConflictCopyOf(std::string_view name);

}  // namespace torvex
