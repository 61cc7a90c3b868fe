// pellomar-wrap inspect: a wrapper listed without installing anything.
#include "tools/wrap/command.h"

#include <string>

#include "tools/wrap/companion_files.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/wrapper_inspector.h"

namespace pellomar {
namespace {

// Inspects only the first operand. An --lzma32 given with an empty value is a usage error, and the
// result is inspectWrapper's exit code.
int inspect(const Command& c, const ParsedOptions& o, const char* argv0) {
  if (o.operands().empty()) return usageError(c, "inspect needs a WRAPPER");
  InspectOptions options;
  options.lzmaToolPath = o.value("--lzma32");
  if (o.has("--lzma32") && options.lzmaToolPath.empty()) {
    return usageError(c, "--lzma32 needs a path, got an empty one");
  }
  // The default applies only after the empty-value check, so an explicit empty path is refused
  // rather than quietly replaced by companionPath's result.
  if (options.lzmaToolPath.empty()) options.lzmaToolPath = companionPath(argv0, kLzmaToolName);
  options.scratchParent = defaultScratchParent();
  return inspectWrapper(o.operands().front(), options);
}

}  // namespace

const Command& inspectCommand() {
  // The function-local static is built on the first call, and every call returns it, with inspect
  // as its handler.
  static const Command kCommand =
      {"inspect", "[--lzma32 PATH] WRAPPER",
       "Lists a wrapper without installing anything: its parameters, the static\n"
       "fields, the key, every entry the extractor reads and the content and\n"
       "signature state of each archive. Exits with 1 when the wrapper does not read\n"
       "cleanly or the extractor would refuse one of its archives. Archives are\n"
       "decompressed with the extractor's caps, which the wrapper's parameters set.",
       {{"--lzma32", nullptr, "PATH", false,
         "the LZMA tool to decompress with (default: the installed one, see below)"},
        kHelpOption},
       "", 1, true, inspect};
  return kCommand;
}

}  // namespace pellomar
