// The archive entries of a wrapper's tail, made from the vendor's folders: the
// LZMA tool, the splash picture, and the updater (GU), JRE and application
// folders, each packed into an archive, signed, and LZMA-compressed. They are
// written in the fixed sequence of reads the extractor makes (kTailReads in
// data/wrapper_layout.h); a wrapper without a GU is a launcher and carries no
// entries at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crypto/signature.h"
#include "data/version_carrier.h"
#include "data/wrapper_layout.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/wrapper_builder.h"
#include "util/status.h"

namespace pellomar {

// What packing does with a symbolic link in a folder (folder_tree.h).
enum class LinkHandling {
  kRefuse,                  // refuse it, naming --follow-links
  kFollow,                  // pack what it leads to; refuse one that leads nowhere
  kFollowSkippingDangling,  // the same, leaving out (with a warning) one that leads nowhere
};

// A file an archive carries at the top besides the folder's own items (the
// application's launch data and the updater's settings that the tool writes): it replaces an item of the
// same name, so the vendor's folder itself is never written.
struct ExtraArchiveFile {
  std::string entry;   // its name at the top of the archive
  std::string source;  // the file written for it
};

struct TailSources {
  std::string lzmaToolPath;  // kLzmaToolRead, and the compressor of the archives
  std::string splashPath;    // kSplashRead when not empty
  std::string guFolder;      // kFirstGuRead; every entry needs it
  std::string jreFolder;     // kJreRead when not empty
  std::string appFolder;     // kFirstAppRead when not empty
  std::string outputPath;    // the wrapper being written, which must lie outside the folders
  std::vector<ExtraArchiveFile> guExtra;   // added to the GU's archive
  std::vector<ExtraArchiveFile> appExtra;  // added to the application's archive
  LinkHandling links = LinkHandling::kRefuse;
};

// Refuses sources that do not agree with the version fields of `description`
// or that the extractor could not read in its fixed order: a folder without
// its version or a version without its folder, a JRE, an application or a
// splash without a GU, a JRE without a jre_name parameter to name it, a
// missing or unreadable folder, file or tool, and an output inside one of the
// folders: the refusal says which (kUnsupported for options that do not fit
// together, kNotFound, kIo, kCorrupt for the rest).
Outcome checkTailSources(const TailSources& sources, const WrapperDescription& description);

// The JRE name the extractor takes from the wrapper's parameters: the last
// jre_name parameter it does not ignore; nothing without one.
std::optional<std::string> wrapperJreName(const WrapperDescription& description);

// The component and version an embedded archive installs as, and so names in
// its component entry (data/version_carrier.h): the GU's component name and
// GU Version, the JRE name and JRE Version, the App Name and App Version.
// kUnsupported for a JRE without a JRE name.
Result<ComponentIdentity> tailComponentIdentity(const WrapperDescription& description, TailComponent component);

// Packs each folder into an archive in `scratch`, first the component entry
// that names what it installs as (tailComponentIdentity), then the folder's
// items (listed by listFolderTree, links handled as sources.links says),
// then the GU's and the application's extra files (a folder of the same
// name at the top of the folder is refused, kUnsupported),
// closed by a signature block when `privateKey` is not null, compresses it
// with the LZMA tool, and appends the reads the wrapper carries to
// description.tailEntries, pointing at the compressed files (which must stay
// until the wrapper is written). An archive that the extractor would not
// decompress within the limits of the wrapper's parameters (unpackCap) is
// refused (kTooLarge), naming the parameters that would let it.
// Prints a warning on standard error for each empty file, which an archive
// cannot carry, each link left out, and for packed files the extractor could
// not unpack.
Outcome prepareTailEntries(const TailSources& sources, const rsa_key* privateKey, const ScratchFolder& scratch,
                          WrapperDescription& description);


// Packs a component folder into an archive as an update server serves it:
// the component entry naming `identity` first, then the folder's items and
// `extra`, signed when `privateKey` is not null, compressed with the LZMA
// tool, exactly as prepareTailEntries packs an embedded one: the compressed
// file's path in `scratch`. An archive beyond the extractor's default
// decompression cap gets a warning naming the parameters the wrappers that
// install it need. kUnsupported when an extra file's name is a folder there.
Result<std::string> packComponentArchive(const std::string& folder, TailComponent component,
                                         const ComponentIdentity& identity, const std::vector<ExtraArchiveFile>& extra,
                                         const rsa_key* privateKey, const std::string& lzmaTool, LinkHandling links,
                                         const ScratchFolder& scratch);

// Packs a JRE folder into an archive as the update server serves it, with the
// component entry naming `identity` (the JRE name and the version of the
// version file), signed when `privateKey` is not null, and compresses it (links
// followed as in prepareTailEntries): the compressed file's path in `scratch`.
// An archive beyond the extractor's default decompression cap gets a warning
// naming the parameters the wrappers that download it need.
Result<std::string> packJreArchive(const std::string& jreFolder, const ComponentIdentity& identity,
                                   const rsa_key* privateKey, const std::string& lzmaTool, LinkHandling links,
                                   const ScratchFolder& scratch);

}  // namespace pellomar
