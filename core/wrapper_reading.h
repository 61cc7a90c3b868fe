// The first phases of a run: the command line, the wrapper's Params section
// and its Tail header, read from the wrapper's own file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "data/byte_stream.h"
#include "util/status.h"

namespace pellomar {

// The absolute form of the executable name: itself when it begins with '/',
// otherwise the working directory joined to it with one '/'.
std::string getAbsoluteExePath(const std::string& name);

// The command line: `args` is the whole argument vector, the program name
// first (empty when the process got none). The path handed on to java names
// the file that runs: the program name resolved against the working folder,
// or the kernel's name of the running file when that names another one (a
// bare name found through PATH, another argv[0]). Logs both names.
Invocation invocationFrom(const std::vector<std::string>& args, bool prepareOnly);

// The wrapper's own file: the one the kernel runs, whatever argv[0] says;
// `executable` only serves where /proc is missing. Null when it cannot be
// opened.
std::unique_ptr<ByteStream> openOwnFile(const std::string& executable);

// Reads the Params section from the start of `ownFile`: the dynamic
// parameters, each logged and applied, with the Tail marker looked for in
// the same pass. A failure (logged) when the file has no Params marker or
// its fields cannot be read.
Result<WrapperParams> readParamsSection(ByteStream& ownFile, bool prepareOnly);

// Reads the Tail header from `ownFile` (opened again, from byte 0): chooses
// the update URL, makes the silent test against `userArgs`, records the
// static properties in `params`'s start-up buffer and imports the public
// key. Consumes `params.tailWatch`. A failure (logged) when the file has no
// Tail marker or its fields cannot be read. The stream is returned open, just
// after the static fields.
Result<WrapperTail> readTailHeader(std::unique_ptr<ByteStream> ownFile, const std::vector<std::string>& userArgs,
                                   WrapperParams& params);

// Both sections of the running wrapper's own file, each opened through
// openOwnFile; a file that cannot be opened is logged as the section's
// failure.
Result<WrapperParams> readParamsSection(const Invocation& invocation);
Result<WrapperTail> readTailHeader(const Invocation& invocation, WrapperParams& params);

}  // namespace pellomar
