// The helper programs an extraction hands its bytes to, as ArchiveTools: the
// LZMA tool every wrapper carries (lzma_tool.h) and a JRE's unpack200. The
// one place where the data layer starts a program; the readers themselves
// (archive_reader.h) only call what they are given.
#pragma once

#include "data/archive_reader.h"
#include "util/spawner.h"

namespace pellomar {

// The LZMA tool at `path` as a decompressor: "d --max-output=MAX IN OUT", run
// with `io`. Success when it ended with status 0 and left its output;
// kTooLarge when it refused output beyond the cap (it removes what it wrote);
// kUnsupported ("status 2") for a tool older than the cap, which refuses the
// call as wrong usage; kIo when it could not be run; kToolFailed ("status N")
// for every other end. Logs nothing but the spawner's records.
Decompressor lzmaToolDecompressor(std::string path, ToolIo io = ToolIo::kLogged);

// unpack200 at `path` as an unpacker: "PACKED OUTPUT". A status other than 0
// is logged ("ERROR: unpack200 ended with status N") and returned as
// kToolFailed; kIo when it could not be run.
Unpacker unpack200Unpacker(std::string path);

// The extractor's tools: the LZMA tool at `lzmaPath` and unpack200 at
// `unpackerPath`, either null for none (no LZMA handling; packed entries
// refused).
ArchiveTools helperProgramTools(const char* lzmaPath, const char* unpackerPath);

}  // namespace pellomar
