// The layout of a wrapper's two sections, shared by the extractor that reads
// them, the build tool that writes them and its inspect command that lists
// them.
#pragma once

#include <cstddef>

namespace pellomar {

// Params section: the 64-byte marker, "Params Count", then name/value pairs.
inline constexpr std::size_t kParamNameCapacity = 1024;
inline constexpr std::size_t kParamValueCapacity = 200000;

// The dynamic parameter that names the private JRE, and the longest value the
// extractor takes from it (the name names folders; it was held in a 5,000-byte
// path buffer): a longer one is ignored. The last one it takes wins.
inline constexpr const char* kJreNameParam = "jre_name";
inline constexpr std::size_t kMaxJreNameLength = 4999;

// Tail section: the 128-byte marker, then these eleven string fields in this
// order, then the archive entries.
enum class TailField {
  kAppName,
  kAppVersion,
  kJreVersion,
  kGuVersion,
  kMinSplashMs,
  kSignaturePublicKey,
  kCanOverrideSplash,
  kInstallType,
  kSilentParameter,
  kRequiredJavaVersion,
  kUpdateUrl,
};
inline constexpr std::size_t kTailFieldCount = 11;

struct TailFieldInfo {
  const char* label;     // the field's name in logs and the build tool's errors
  std::size_t capacity;  // read capacity, terminator included
};

inline constexpr TailFieldInfo kTailFields[kTailFieldCount] = {
    {"App Name", 1024},
    {"App Version", 1024},
    {"JRE Version", 1024},
    {"GU Version", 1024},
    {"Min Splash MS", 1024},
    {"Signature Public Key", 8192},
    {"Can Override Splash", 1024},
    {"Install Type", 1024},
    {"Silent Parameter", 1024},
    {"Required Java Version", 1024},
    {"Update URL", 5000},
};

constexpr const TailFieldInfo& tailField(TailField field) {
  return kTailFields[static_cast<std::size_t>(field)];
}

// The "Update URL" value that defers to the dynamic "update_url" parameter.
inline constexpr const char* kDeferredUpdateUrl = "D";

// The update URL that marks a wrapper as having no usable update server: an
// http URL of 0.0.0.0, the unspecified address, which names no server. The
// build tool writes it into the tail when it is given no URL, and the
// extractor never fetches from a URL that starts with it. Only its first
// kPlaceholderUpdateUrlLength characters are compared, so anything appended to
// it keeps the URL unusable.
inline constexpr char kPlaceholderUpdateUrl[] = "http://0.0.0.0:80/";
inline constexpr std::size_t kPlaceholderUpdateUrlLength = sizeof(kPlaceholderUpdateUrl) - 1;
static_assert(kPlaceholderUpdateUrlLength == 18, "wrapper tails written earlier carry 18 characters");

// The last argument that makes a prepare-only run: install, launch nothing.
inline constexpr const char* kPrepareOnlyArgument = "PMPREPARE_FOR_LAUNCH_ONLY";

// The tail's entries. The extractor reads a fixed sequence of them right after
// the static fields, one per read, without looking at their names: a read the
// wrapper has nothing for carries a filler, a plain file of length 0, which is
// read and skipped without creating anything. A wrapper without a GU version
// is a launcher and carries no entries at all.
inline constexpr const char* kLzmaToolEntry = "lzma32";  // never compressed itself
inline constexpr const char* kSplashEntry = "nativesplash.png";
inline constexpr const char* kGuArchiveEntry = "gu.p2.l2";
inline constexpr const char* kJreArchiveEntry = "jre.p2.l2";
inline constexpr const char* kAppArchiveEntry = "app.p2.l2";
inline constexpr const char* kFillerEntryPath = ".pellomar-filler";

// The reads, numbered from 1 in the order the extractor makes them.
inline constexpr int kLzmaToolRead = 1;
inline constexpr int kSplashRead = 2;     // the splash picture, or a filler
inline constexpr int kFirstGuRead = 3;    // the GU archive,
inline constexpr int kLastGuRead = 5;     // then two fillers
inline constexpr int kJreRead = 6;        // only when the JRE Version field is set
inline constexpr int kFirstAppRead = 7;   // the application archive,
inline constexpr int kLastAppRead = 8;    // then a filler; only with an App Version

// Which field makes a wrapper carry a read.
enum class TailComponent { kGu, kJre, kApp };

struct TailRead {
  int number;               // its place in the extractor's sequence
  TailComponent component;  // carried when this component's version field is set
  const char* label;        // what it carries, as the inspect command lists it
  const char* entryPath;    // the entry the build tool writes for it
};

inline constexpr std::size_t kTailReadCount = 8;
inline constexpr TailRead kTailReads[kTailReadCount] = {
    {kLzmaToolRead, TailComponent::kGu, "LZMA tool", kLzmaToolEntry},
    {kSplashRead, TailComponent::kGu, "splash", kSplashEntry},  // a filler without a picture
    {kFirstGuRead, TailComponent::kGu, "GU", kGuArchiveEntry},
    {4, TailComponent::kGu, "GU", kFillerEntryPath},
    {kLastGuRead, TailComponent::kGu, "GU", kFillerEntryPath},
    {kJreRead, TailComponent::kJre, "JRE", kJreArchiveEntry},
    {kFirstAppRead, TailComponent::kApp, "application", kAppArchiveEntry},
    {kLastAppRead, TailComponent::kApp, "application", kFillerEntryPath},
};
static_assert(kTailReads[kLastGuRead - 1].number == kLastGuRead && kTailReads[kLastAppRead - 1].number == kLastAppRead,
              "the table holds the reads in their order");

// Whether a wrapper with these version fields set carries `read`: nothing
// without a GU (the extractor reads no entries then); the JRE and application
// reads only with their own version as well.
constexpr bool carriesRead(const TailRead& read, bool gu, bool jre, bool app) {
  if (!gu) return false;
  switch (read.component) {
    case TailComponent::kGu:
      return true;
    case TailComponent::kJre:
      return jre;
    case TailComponent::kApp:
      return app;
  }
  return false;
}

}  // namespace pellomar
