// The layout of a wrapper's two sections, shared by the extractor that reads
// them and the build tool that writes them.
#pragma once

#include <cstddef>

namespace pellomar {

// Params section: the 64-byte marker, "Params Count", then name/value pairs.
inline constexpr std::size_t kParamNameCapacity = 1024;
inline constexpr std::size_t kParamValueCapacity = 200000;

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

}  // namespace pellomar
