// The elevation request: a run that must install or update but cannot write
// its master folder (an install for all users, started by a user who is not
// root) runs its own file as root through pkexec to install only, waits for
// it, and goes on as the user with what is then installed. It asks only when
// no other user could change the file that pkexec will run by its path.
#pragma once

#include <string>
#include <vector>

#include "core/run_settings.h"
#include "util/status.h"

namespace pellomar {

// pkexec by its absolute path: a program that runs others as root is never
// looked up on PATH, which the user (or anything the user ran) may have set.
inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";

// The argument vector of the elevated setup: pkexec, the wrapper's own file,
// the user arguments as this run received them, and the prepare-only argument
// last, so that the elevated run installs and never launches.
std::vector<std::string> elevatedSetupCommand(const std::string& ownFile, const std::vector<std::string>& userArgs);

// Why the elevated setup installed nothing, from pkexec's exit status: 126
// when the request was refused or dismissed, 127 when no authentication agent
// answered or the user may not be authorised, otherwise the elevated run's own
// status (128 + a signal number when one ended it).
std::string elevationFailureReason(int pkexecStatus);

// The wrapper's own file as the kernel names the running program
// (/proc/self/exe), whatever argv[0] says: the file that runs as root must be
// the one this run was started from, never a file of the same name found
// through the current folder. A failure when the link cannot be read or no
// longer names a regular file.
Result<std::string> ownFilePath();

// Whether `ownFile` (an absolute path, as ownFilePath gives it) may be run as
// root: success when it and every folder above it, "/" included, pass the
// trust test of util/trust.h (owned by root or this user, writable by neither
// group nor others, not a link; a sticky folder open to all, such as /tmp,
// fails like any other), and the path still names the very file that runs
// (same device and inode as /proc/self/exe). Then no one but this user and
// root can change what that path names while the authentication dialog is
// up, so the file pkexec runs is the one that was checked. A failure names
// the path that fails and why: kUnsupported for one another user could
// change, kNotFound for a path that no longer names the running file (or is
// gone), kIo when it cannot be examined.
Outcome checkOwnFileCannotBeReplaced(const std::string& ownFile);

// Asks for administrator rights to install into the master folder `master`: runs
// elevatedSetupCommand and waits for it. Success once the elevated run ended
// with status 0. Every failure is logged with a record that names the master
// folder, says that installing there needs administrator rights and why they
// were not obtained. kUnsupported when this run never asks: it is root
// already, or is itself a prepare-only run (so an elevated run cannot ask
// again); no one else can give it more rights. Any other kind when the user's
// rights were not raised: the wrapper's file could be replaced by another user
// (checkOwnFileCannotBeReplaced; logged with a record that says where to move
// it, and pkexec is never started), pkexec is not there or not executable,
// cannot be started or waited for, or answers with a non-zero status.
Outcome runElevatedSetup(const std::string& master, const Invocation& invocation);

}  // namespace pellomar
