#include "core/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/run_end.h"
#include "core/wrapper_header.h"
#include "download/download.h"
#include "splash/splash.h"
#include "util/log.h"

namespace pellomar {

void run(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  // With no arguments at all the program name itself is compared.
  const bool prepareOnly = !args.empty() && args.back() == kPrepareOnlyArgument;

  std::fputs("Extracting wrapper tail...\n", stdout);
  std::fflush(stdout);
  extractWrapperTail(args, prepareOnly);
}

void extractWrapperTail(const std::vector<std::string>& args, bool prepareOnly) {
  if (prepareOnly) {
    // A prepare-only run (root's, in an elevated setup) shows nothing: it
    // connects to no display, and nothing it starts does either. Every splash
    // operation is a no-op without init.
    ::unsetenv("DISPLAY");
  } else {
    // The splash comes first of all, before any file is opened.
    splash::init();
  }
  // Downloads advance the splash's bar.
  setDownloadProgressListener(&splash::setProgress);

  RunState state;
  state.args = args;
  if (!args.empty()) {
    state.executable = args.front();
    state.userArgs.assign(args.begin() + 1, args.end());
  }
  state.prepareOnly = prepareOnly;

  readParamsSection(state);
  readTailHeader(state);
  runLocationPhase(state);
  runInstallSequence(state);
}

}  // namespace pellomar
