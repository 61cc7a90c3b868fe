// A temporary folder in the master folder that a component is extracted,
// copied or downloaded into. It is either kept, renamed into its version
// folder once it is whole, or discarded with everything in it: on every other
// path its owner removes it, so that nothing half-written is ever taken for
// an install and no failure leaves a temporary folder behind.
#pragma once

#include <string>

#include "util/status.h"

namespace pellomar {

class [[nodiscard]] TempFolder {
 public:
  // Creates a fresh temporary folder in `master` (createAppTempFolder).
  // `name` receives the folder created or, after a failure, the name tried,
  // so that the caller's records name it either way.
  static Result<TempFolder> create(const std::string& master, std::string& name);

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { discard(); }

  const std::string& path() const { return path_; }

  // Installs the folder as the version folder `final` (installVersionFolder).
  // The folder is no longer this owner's whatever the outcome: a failed
  // install removes it itself, and nothing of it stays under `final`; the
  // failure is logged with the version folder it was meant for.
  Outcome keep(const std::string& final);

  // Removes the folder with everything in it, with a record that says whether
  // it went. Nothing once it has been kept or discarded.
  void discard();

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty once kept or discarded
};

}  // namespace pellomar
