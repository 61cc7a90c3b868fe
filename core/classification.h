// Whether a run starts what is installed or extracts what it carries first: a
// pure function of the versions the wrapper carries and the newest installed
// versions, so that every case can be tried without a file system.
#pragma once

#include <cstdint>
#include <optional>

namespace pellomar {

// What the wrapper carries. A wrapper without an updater is just a launcher;
// one without an application is an online wrapper (the updater fetches it).
struct CarriedVersions {
  std::optional<std::int32_t> gu;   // the updater's version, when embedded
  std::optional<std::int32_t> app;  // the application's version, when embedded
};

// The newest installed version folders. The application's is only looked at
// for an offline wrapper that embeds the updater, once an updater and a JRE
// are installed.
struct InstalledVersions {
  std::optional<long> gu;
  bool jre = false;
  std::optional<long> app;
};

enum class InstallDecision {
  kRunInstalled,        // everything needed is installed and not older
  kNothingInstalled,    // no updater or no JRE installed yet
  kNewerGu,             // the embedded updater is newer than the installed one
  kNoApp,               // offline, and no application installed yet
  kNewerApp,            // offline, and the embedded application is newer
};

InstallDecision classifyInstall(const CarriedVersions& carried, const InstalledVersions& installed);

// Whether the application's installed version matters for this wrapper.
inline bool checksInstalledApp(const CarriedVersions& carried) { return carried.gu && carried.app; }

}  // namespace pellomar
