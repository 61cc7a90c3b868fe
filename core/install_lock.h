// Serialises installs into one master folder: two runs of the same wrapper
// started together (a double click) must never extract side by side.
#pragma once

#include <memory>
#include <string>

#include "util/scoped.h"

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

}  // namespace pellomar
