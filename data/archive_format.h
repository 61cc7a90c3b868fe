// The archive entry format shared by the reader and our build tool.
#pragma once

#include <cstddef>
#include <string_view>

namespace pellomar {

// Entry types. Any type other than a folder or a pack200-packed file is a
// plain file; the build tool writes plain files as type 0.
inline constexpr long kEntryFolder = 1;
inline constexpr long kEntryPacked = 2;
inline constexpr long kEntryFile = 0;

// Paths that begin with this prefix (and are longer than it) are special
// blocks; the rest of the path is the block's name.
inline constexpr std::string_view kSpecialBlockPrefix = "pmArcSpBlock_";
inline constexpr std::string_view kSignatureBlockName = "DigitalSignature1";
inline constexpr std::string_view kSignatureBlockPath = "pmArcSpBlock_DigitalSignature1";

// Read capacities of the signature text in the entry pass and in the
// verification pass, terminator included.
inline constexpr std::size_t kEntrySignatureHexCapacity = 8192;
inline constexpr std::size_t kCheckSignatureHexCapacity = 4096;

// Suffixes: an archive file, and an LZMA-compressed file (after its own name).
inline constexpr std::string_view kArchiveSuffix = ".p2";
inline constexpr std::string_view kLzmaSuffix = ".l2";

// True when an entry path may be written below a target folder: not empty, not
// absolute, and without empty or ".." components.
bool isSafeEntryPath(std::string_view path);

}  // namespace pellomar
