#include "core/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hand_over.h"
#include "core/install_sequence.h"
#include "core/locations.h"
#include "core/run_end.h"
#include "core/run_settings.h"
#include "core/wrapper_reading.h"
#include "download/download.h"
#include "splash/splash.h"
#include "util/log.h"

namespace pellomar {
namespace {

// The phases in order; the first that fails ends the run.
Outcome runPhases(const std::vector<std::string>& args, bool prepareOnly) {
  RunSettings s;
  s.invocation = invocationFrom(args, prepareOnly);
  Result<WrapperParams> params = readParamsSection(s.invocation);
  if (!params) return params.status();
  s.params = std::move(*params);
  Result<WrapperTail> tail = readTailHeader(s.invocation, s.params);
  if (!tail) return tail.status();
  s.header = std::move(tail->header);
  Result<Locations> where = runLocationPhase(s.header.fields, s.header.chosenUpdateUrl, s.params.jreName);
  if (!where) return where.status();
  s.where = std::move(*where);

  const Result<std::string> guFolder = runInstallSequence(s, *tail->stream);
  // The tail stream stays open until the hand-over.
  tail->stream.reset();
  if (!guFolder) return guFolder.status();
  return handOver(s, *guFolder);
}

}  // namespace

void run(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  // With no arguments at all the program name itself is compared.
  const bool prepareOnly = !args.empty() && args.back() == kPrepareOnlyArgument;

  std::fputs("Extracting wrapper tail...\n", stdout);
  std::fflush(stdout);
  const int status = extractWrapperTail(args, prepareOnly);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

int extractWrapperTail(const std::vector<std::string>& args, bool prepareOnly) {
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
  const Outcome ended = runPhases(args, prepareOnly);
  return ended ? 0 : exitStatusFor(ended);
}

}  // namespace pellomar
