#include "core/hand_over.h"

#include "util/log.h"

namespace pellomar {

LaunchRequest launchRequestFor(const RunSettings& s, const std::string& versionFolderName,
                               const std::string& jreNameOrJava) {
  LaunchRequest request;
  request.master = s.master();
  request.startupProps = &s.params.startupProps;
  request.userArgs = s.invocation.userArgs;
  request.versionFolderName = versionFolderName;
  // The chosen URL, ended with '/', is what the launch hands on; a static
  // field that defers to the dynamic parameter stays as it is.
  const bool deferred = s.fields().updateUrl == kDeferredUpdateUrl;
  request.staticUpdateUrl = deferred ? s.fields().updateUrl : s.updateUrl();
  request.dynamicUpdateUrl = deferred && s.params.dynamicUpdateUrl ? std::optional<std::string>(s.updateUrl())
                                                                   : s.params.dynamicUpdateUrl;
  request.jreNameOrJava = jreNameOrJava;
  request.absoluteExePath = s.invocation.absoluteExePath;
  request.launchPropertiesFolder = s.where.launchPropertiesFolder;
  return request;
}

Outcome asRunFailure(const Outcome& launchFailure) {
  if (launchFailure.ok() || launchFailure.kind() != ErrorKind::kIo) return launchFailure;
  return Outcome(ErrorKind::kNoLaunchProperties, launchFailure.detail());
}

Outcome handOver(const RunSettings& s, const std::string& guFolderName) {
  if (s.prepareOnly()) {
    // An elevated setup is a prepare-only run as root: the user's run after
    // it cannot make the application's java under an install for all users.
    // What it refuses (logged) is refused again by the launch that follows,
    // whose status then says so: the install itself is done.
    static_cast<void>(prepareLaunch(launchRequestFor(s, guFolderName, s.jreName())).ok());
    return Outcome();
  }
  const Outcome launched = launchApp(launchRequestFor(s, guFolderName, s.jreName()));
  if (!launched) {
    logMessage("[Extractor] The hand-over to java failed: %s\n", launched.describe().c_str());
    return asRunFailure(launched);
  }
  return Outcome();
}

}  // namespace pellomar
