// Serialises installs into one master folder: two runs of the same wrapper
// started together (a double click) must never extract side by side.
#pragma once

#include <memory>
#include <string>

#include "util/scoped.h"
#include "util/status.h"

namespace pellomar {

class InstallLock {
 public:
  // Takes the advisory lock on the master folder's lock file, waiting for
  // another run that holds it. `waited` tells whether it had to wait (the
  // caller then re-checks what is installed). Null when the lock file cannot
  // be created (an unwritable master folder; the install fails later anyway).
  static std::unique_ptr<InstallLock> acquire(const std::string& master, bool& waited);

 private:
  explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

// Removes the temporary folders that earlier, interrupted runs left in the
// master folder. Only the holder of the install lock creates temporary
// folders, so while it is held every one of them is stale.
void removeStaleTempFolders(const std::string& master);

// Moves the completed temporary folder `temp` to its version folder `final`.
// A version folder that is already there (the same version, extracted again
// because another component had to be installed) is replaced in one step: the
// new copy first takes over the files that only the installed folder holds, then
// the two are exchanged and the old one removed. It is never written over file
// by file, which a run killed or a disk filling up halfway would leave half
// old and half new, and which would change files under a running application.
// A failure to carry the files over leaves the installed folder as it is.
// When a rename fails otherwise, doRename's copy fallback is used and the
// temporary folder removed; when the copy fails too, nothing of it stays under
// the final name. On every failure the temporary folder is removed and the
// failure returned (logged).
Outcome installVersionFolder(const std::string& temp, const std::string& final);

}  // namespace pellomar
