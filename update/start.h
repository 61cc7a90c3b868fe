// The updater's start: what `pellomar-update start <launch-properties file>`
// does before the application starts. It reads the settings the extractor
// handed on, gives up a new version that failed to start twice, checks the
// update server's signed manifest (within about 2 seconds when something is
// installed already), installs what is newer under the install lock, keeps
// the version started and the one before it, and answers with the
// application to start. An install for all users that this user cannot write
// is updated by an elevated run of this program that trusts nothing the user
// wrote.
#pragma once

#include <string>

#include "update/start_plan.h"
#include "util/status.h"

namespace pellomar {

// The whole start. Reads the launch-properties file at `path` (only when it
// is this user's or root's and not writable by others; removed once read
// when it is this user's), updates as the manifest says, and returns the
// application to start. Failures (each logged): kUnsupported for a file that
// cannot be trusted or settings that name no usable master folder; kNotFound
// when no application is installed and none could be installed (an online
// installer whose server was not reached).
Result<StartAnswer> startApplication(const std::string& path);

// `pellomar-update started <master> <version>`: the application's version
// `version` started well. It becomes good (its failed starts forgotten) in
// the install's state, or in the user's own start counts for an install for
// all users that this user cannot write. Idempotent.
Outcome recordGoodStart(const std::string& master, const std::string& version);

}  // namespace pellomar
