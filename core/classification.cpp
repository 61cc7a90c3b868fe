/*
 * Tests in order: a missing updater or JRE, a newer embedded updater, then the offline wrapper's
 * application.
 */
#include "core/classification.h"

namespace pellomar {

InstallDecision classifyInstall(const CarriedVersions& carried, const InstalledVersions& installed) {
  if (!installed.gu || !installed.jre) return InstallDecision::kNothingInstalled;
  // An equal or older embedded updater falls through to the later checks.
  if (carried.gu && *carried.gu > *installed.gu) return InstallDecision::kNewerGu;
  if (checksInstalledApp(carried)) {
    if (!installed.app) return InstallDecision::kNoApp;
    if (*carried.app > *installed.app) return InstallDecision::kNewerApp;
  }
  return InstallDecision::kRunInstalled;
}

}  // namespace pellomar
