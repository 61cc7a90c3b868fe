// The location phase: where an application is installed, where the run logs,
// and what its JRE is called.
#pragma once

#include <string>

#include "core/run_settings.h"
#include "util/status.h"

namespace pellomar {

// The shared directory by install type, the update URL ended with '/', the
// master folder (secured: closed to others, or refused when it cannot be
// trusted), file logging, the JRE name after any override and the
// shared-config folder. A run that cannot write the master folder (a user's
// run of an install for all users) writes nothing there: its log and
// launch-properties files go to <home>/.Pellomar/Pellomar-<App> (home from
// the password database), and the shared-config folder is not created. A
// failure (logged) when there is no home folder to install into, the
// application or JRE name cannot name a folder, or the master folder cannot
// be trusted.
Result<Locations> runLocationPhase(const StaticFields& fields, const std::string& chosenUpdateUrl,
                                   const std::string& jreName);

}  // namespace pellomar
