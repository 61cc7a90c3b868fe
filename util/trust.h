// Which files a run may execute or read settings from. A file or folder is
// trusted when it is owned by root or by the running user and is writable by
// neither its group nor others: nothing another user of the machine could
// have written or replaced is ever run, read as settings or picked as an
// installed version. What fails the test is passed over as if it were absent,
// with a record that names it.
#pragma once

#include <string>

#include "util/status.h"

namespace pellomar {

// Success when `path` is trusted. kNotFound when it does not exist; kIo when it
// cannot be examined; kUnsupported (with the reason) when it exists but is not
// trusted: owned by another user, writable by group or others, or a link. With
// `followLinks` the file a link leads to is judged instead (for a system
// program found through links, such as /usr/bin/java).
Outcome checkTrusted(const std::string& path, bool followLinks = false);

// checkTrusted of `folder` and of each path from it down to
// `folder/relative` (a relative path of '/'-separated names), links never
// followed: a trusted folder guarantees that no other user could have put or
// replaced anything in it.
Outcome checkTrustedBelow(const std::string& folder, const std::string& relative);

// Whether `checked` (a result of the checks above for `path`) lets the path be
// used. An untrusted path is logged as "[Trust] Passing over PATH: REASON"; a
// path that does not exist is not logged (the caller's own record says it is
// missing).
bool usableAfterTrustCheck(const Outcome& checked, const std::string& path);

// The two in one: checkTrustedBelow, then usableAfterTrustCheck of the whole
// path.
bool isTrustedBelow(const std::string& folder, const std::string& relative);

}  // namespace pellomar
