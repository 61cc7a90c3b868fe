// The archive entries of a wrapper's tail, made from the vendor's folders: the
// LZMA tool, the splash picture, and the updater (GU), JRE and application
// folders, each packed into an archive, signed, and LZMA-compressed. They are
// written in the fixed sequence of reads the extractor makes (kTailReads in
// data/wrapper_layout.h); a wrapper without a GU is a launcher and carries no
// entries at all.
#pragma once

#include <string>

#include "crypto/signature.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/wrapper_builder.h"
#include "util/status.h"

namespace pellomar {

struct TailSources {
  std::string lzmaToolPath;  // kLzmaToolRead, and the compressor of the archives
  std::string splashPath;    // kSplashRead when not empty
  std::string guFolder;      // kFirstGuRead; every entry needs it
  std::string jreFolder;     // kJreRead when not empty
  std::string appFolder;     // kFirstAppRead when not empty
  std::string outputPath;    // the wrapper being written, which must lie outside the folders
};

// Refuses sources that do not agree with the version fields of `description`
// or that the extractor could not read in its fixed order: a folder without
// its version or a version without its folder, a JRE, an application or a
// splash without a GU, a missing or unreadable folder, file or tool, and an
// output inside one of the folders: the refusal says which (kUnsupported for
// options that do not fit together, kNotFound, kIo, kCorrupt for the rest).
Outcome checkTailSources(const TailSources& sources, const WrapperDescription& description);

// Packs each folder into an archive in `scratch` (closed by a signature block
// when `privateKey` is not null), compresses it with the LZMA tool, and
// appends the reads the wrapper carries to description.tailEntries, pointing
// at the compressed files (which must stay until the wrapper is written).
// Prints a warning on standard error for each empty file, which an archive
// cannot carry, and for packed files the extractor could not unpack.
Outcome prepareTailEntries(const TailSources& sources, const rsa_key* privateKey, const ScratchFolder& scratch,
                          WrapperDescription& description);

// Packs a JRE folder into an archive as the update server serves it (signed
// when `privateKey` is not null) and compresses it: the compressed file's
// path in `scratch`.
Result<std::string> packJreArchive(const std::string& jreFolder, const rsa_key* privateKey,
                                   const std::string& lzmaTool, const ScratchFolder& scratch);

}  // namespace pellomar
