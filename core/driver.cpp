#include "core/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exit.h"
#include "core/wrapper_header.h"
#include "download/download.h"
#include "splash/splash.h"
#include "util/log.h"

namespace pellomar {

int argc = 0;
char** argv = nullptr;

void exitRun(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

void run(void* /*unused*/) {
  // With no arguments at all the program name itself is compared.
  const char* last = argc > 0 ? argv[argc - 1] : "";
  bool prepareOnly = std::strcmp(last, kPrepareOnlyArgument) == 0;

  std::fputs("Extracting wrapper tail...\n", stdout);
  std::fflush(stdout);

  std::string executable = argc > 0 ? argv[0] : "";
  std::vector<std::string> userArgs;
  for (int i = 1; i < argc; ++i) userArgs.emplace_back(argv[i]);
  extractWrapperTail(executable, userArgs, argc, argv, prepareOnly);
}

void extractWrapperTail(const std::string& executable, const std::vector<std::string>& userArgs,
                        int argCount, char** args, bool prepareOnly) {
  // The splash comes first of all, before any file is opened.
  init();
  // Downloads advance the splash's bar.
  setDownloadProgressListener(&setProgress);

  RunState state;
  state.executable = executable;
  state.userArgs = userArgs;
  state.argCount = argCount;
  state.args = args;
  state.prepareOnly = prepareOnly;

  readParamsSection(state);
  readTailHeader(state);
  runLocationPhase(state);
  runInstallSequence(state);
}

}  // namespace pellomar
