// The limits a run puts on what arrives from outside (each download, the
// output of every decompression) and the dynamic parameters through which a
// vendor sets them (`pellomar-wrap build --param NAME=VALUE`). Shared by the
// extractor, which applies them, and the build tool, which checks them and
// inspects wrappers with the same caps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/status.h"

namespace pellomar {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The dynamic parameters that set the limits.
inline constexpr const char* kMaxDownloadParam = "max_download_mb";
inline constexpr const char* kMaxUnpackedParam = "max_unpacked_mb";
inline constexpr const char* kMaxUnpackRatioParam = "max_unpack_ratio";
inline constexpr const char* kDownloadDeadlineParam = "download_deadline_s";
inline constexpr const char* kVersionFileDeadlineParam = "version_file_deadline_s";

// A version file holds one version of at most 50 characters: a server that
// sends more than this is not sending one, and the transfer ends there.
inline constexpr std::uint64_t kMaxVersionFileBytes = 4096;

// Decompressed output may reach this much whatever the compressed size (see
// unpackCap).
inline constexpr std::uint64_t kUnpackFloor = 64 * kMiB;

// What one decompression may write.
struct UnpackLimits {
  // The most, whatever the compressed size.
  std::uint64_t maxBytes = 8192 * kMiB;
  // Above kUnpackFloor, at most this many times the compressed size.
  std::uint64_t ratio = 100;
};

struct RunLimits {
  // The most a downloaded JRE archive may hold.
  std::uint64_t maxDownloadBytes = 2048 * kMiB;
  UnpackLimits unpack;
  // The time a download of the JRE archive may take in all, retry included.
  std::uint32_t downloadDeadlineSeconds = 3600;
  // The same for the version file.
  std::uint32_t versionFileDeadlineSeconds = 60;
};

// The most that decompressing `compressedBytes` may yield:
// min(maxBytes, max(kUnpackFloor, ratio x compressedBytes)). Real archives
// (class files, native libraries, pictures) shrink by a factor of 3 to 10;
// only a stream made to expand (a run of zeros) goes far beyond the default
// 100, so that this cap refuses such a stream early and never a genuine
// archive, which the floor also keeps clear of small inputs' odd ratios. A
// vendor whose own data shrink further raises the ratio (the build tool
// refuses an archive that the extractor would refuse, naming it).
std::uint64_t unpackCap(std::uint64_t compressedBytes, const UnpackLimits& limits);

// The range and default of one limit parameter, in its own unit.
struct LimitParamRange {
  const char* name;
  const char* unit;  // "MiB" or "seconds"
  std::uint64_t min;
  std::uint64_t max;
  std::uint64_t defaultValue;
};

// The range of the limit parameter `name`; nothing for a name that is no
// limit.
std::optional<LimitParamRange> limitParamRange(const std::string& name);

// Sets the limit that the dynamic parameter `name` names from `value`, a
// whole number in decimal digits within the parameter's range. Nothing for a
// name that is no limit; success when set; otherwise kCorrupt (not a whole
// number, or below the range) or kTooLarge (above it) with a detail that
// names the parameter, its value and the range, and `limits` left as it was.
std::optional<Outcome> applyLimitParam(RunLimits& limits, const std::string& name, const std::string& value);

}  // namespace pellomar
