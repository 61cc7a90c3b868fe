// The archive entries of a wrapper's tail, made from the vendor's folders: the
// LZMA tool, the splash picture, and the updater (GU), JRE and application
// folders, each packed into an archive, signed, and LZMA-compressed.
//
// The extractor reads a fixed sequence of entries (one per read):
//   1  "lzma32", the LZMA tool itself, never compressed
//   2  "nativesplash.png", or a filler
//   3  "gu.p2.l2"; 4 and 5 fillers
//   6  "jre.p2.l2"                   only when a JRE is embedded
//   7  "app.p2.l2"; 8 a filler       only when an application is embedded
// A wrapper without a GU is a launcher: the extractor reads no entries at all.
#pragma once

#include <string>

#include "crypto/signature.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/wrapper_builder.h"

namespace pellomar {

struct TailSources {
  std::string lzmaToolPath;  // read 1, and the compressor of the archives
  std::string splashPath;    // read 2 when not empty
  std::string guFolder;      // read 3; every entry needs it
  std::string jreFolder;     // read 6 when not empty
  std::string appFolder;     // read 7 when not empty
  std::string outputPath;    // the wrapper being written, which must lie outside the folders
};

// Refuses sources that do not agree with the version fields of `description`
// or that the extractor could not read in its fixed order: a folder without
// its version or a version without its folder, a JRE, an application or a
// splash without a GU, a missing or unreadable folder, file or tool, and an
// output inside one of the folders. Returns an error text or "".
std::string checkTailSources(const TailSources& sources, const WrapperDescription& description);

// Packs each folder into an archive in `scratch` (closed by a signature block
// when `privateKey` is not null), compresses it with the LZMA tool, and
// appends the reads listed above to description.tailEntries, pointing at the
// compressed files (which must stay until the wrapper is written). Prints a
// warning on standard error for each empty file, which an archive cannot
// carry, and for packed files the extractor could not unpack. Returns an error
// text or "".
std::string prepareTailEntries(const TailSources& sources, const rsa_key* privateKey, const ScratchFolder& scratch,
                               WrapperDescription& description);

// Packs a JRE folder into an archive as the update server serves it (signed
// when `privateKey` is not null) and compresses it. Returns the compressed
// file's path in `scratch`, or "" with `error`.
std::string packJreArchive(const std::string& jreFolder, const rsa_key* privateKey, const std::string& lzmaTool,
                           const ScratchFolder& scratch, std::string& error);

}  // namespace pellomar
