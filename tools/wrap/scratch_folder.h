// A private folder for pellomar-wrap's intermediate files (archives before and
// after compression, entries being inspected). It is removed with everything
// in it however the command ends: by the owner's destructor on every return
// path, and by a signal handler when the command is interrupted.
#pragma once

#include <memory>
#include <string>

#include "util/status.h"

namespace pellomar {

class ScratchFolder {
 public:
  // Makes a folder named ".pellomar-wrap-XXXXXX" (mode 0700) inside `parent`.
  // Only one scratch folder exists at a time (kUnsupported for a second);
  // kIo when it cannot be made.
  static Result<std::unique_ptr<ScratchFolder>> create(const std::string& parent);

  // Removes the folder and what it holds; restores the signal handlers.
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // A path for `name` directly inside the folder. The folder stays flat: the
  // interrupt handler can only empty a folder without subfolders.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The folder a command without an output file uses: $TMPDIR when it is set
// and not empty, else /tmp.
std::string defaultScratchParent();

}  // namespace pellomar
