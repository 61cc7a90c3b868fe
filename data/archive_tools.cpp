/*
 * Wraps two external programs as callables the readers receive inside ArchiveTools: an LZMA tool
 * as a Decompressor and unpack200 as an Unpacker. Each lambda keeps its program path and, when
 * called, runs the program through runTool and maps its exit status to an Outcome.
 * helperProgramTools assembles both and leaves a member unset when its path is null.
 */
#include "data/archive_tools.h"

#include <utility>

#include "data/lzma_tool.h"
#include "util/file_ops.h"
#include "util/log.h"

namespace pellomar {

Decompressor lzmaToolDecompressor(std::string path, ToolIo io) {
  return [path = std::move(path), io](const std::string& input, const std::string& output,
                                      std::uint64_t maxOutput) -> Outcome {
    const Result<int> status = runTool({path, "d", kLzmaMaxOutputOption + std::to_string(maxOutput), input, output}, io);
    if (!status) return status.status();
    // Status 0 alone is not success: the output file must also exist, otherwise status 0 is mapped
    // like any other status below and becomes kToolFailed.
    if (*status == 0 && doesFileExist(output)) return Outcome();
    const std::string detail = "status " + std::to_string(*status);
    if (*status == kLzmaToolOutputTooLarge) return Outcome(ErrorKind::kTooLarge, detail);
    if (*status == kLzmaToolWrongUsage) return Outcome(ErrorKind::kUnsupported, detail);
    return Outcome(ErrorKind::kToolFailed, detail);
  };
}

Unpacker unpack200Unpacker(std::string path) {
  return [path = std::move(path)](const std::string& packed, const std::string& output) -> Outcome {
    const Result<int> status = runTool({path, packed, output});
    if (!status) {
      logMessage("\t[ExtractArchiveFile] ERROR: unpack200 could not be run: %s\n", status.status().detail().c_str());
      return status.status();
    }
    if (*status != 0) {
      logMessage("\t[ExtractArchiveFile] ERROR: unpack200 ended with status %d\n", *status);
      return Outcome(ErrorKind::kToolFailed, "status " + std::to_string(*status));
    }
    return Outcome();
  };
}

ArchiveTools helperProgramTools(const char* lzmaPath, const char* unpackerPath) {
  ArchiveTools tools;
  if (lzmaPath != nullptr) {
    tools.decompress = lzmaToolDecompressor(lzmaPath);
    tools.decompressorName = lzmaPath;
  }
  if (unpackerPath != nullptr) tools.unpack = unpack200Unpacker(unpackerPath);
  return tools;
}

}  // namespace pellomar
