/*
 * Parses and applies the vendor's limit parameters and computes the cap on decompressed output.
 * applyLimitParam looks the name up in the kRanges table through limitParamRange and checks the
 * value with wholeNumberUpTo against that entry's bounds. Only after both succeed does it write
 * the one matching RunLimits field, turning MiB into bytes. unpackCap stands apart and reads an
 * UnpackLimits directly.
 */
#include "data/run_limits.h"

#include <algorithm>

namespace pellomar {
namespace {

// At most a tebibyte and a day: beyond that a limit no longer limits.
constexpr LimitParamRange kRanges[] = {
    {kMaxDownloadParam, "MiB", 1, 1048576, RunLimits{}.maxDownloadBytes / kMiB},
    {kMaxUnpackedParam, "MiB", 1, 1048576, UnpackLimits{}.maxBytes / kMiB},
    {kMaxUnpackRatioParam, "times the compressed size", 1, 1000000, UnpackLimits{}.ratio},
    {kDownloadDeadlineParam, "seconds", 1, 86400, RunLimits{}.downloadDeadlineSeconds},
    {kVersionFileDeadlineParam, "seconds", 1, 86400, RunLimits{}.versionFileDeadlineSeconds},
};

// The value of `text` when it is decimal digits only and at most `max`.
std::optional<std::uint64_t> wholeNumberUpTo(const std::string& text, std::uint64_t max, bool& tooLarge) {
  // Cleared first, so the caller sees true only when the digits ran past max, not for an empty
  // string or a non-digit.
  tooLarge = false;
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test runs before multiplying, so value*10+digit never passes max and the arithmetic
    // never overflows. With max 86400, "86401" reaches value 8640 with digit 1, and 8640 > 8639
    // flags it. "86400" passes, because 8640 is not above 8640.
    if (value > (max - digit) / 10) {
      tooLarge = true;
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::uint64_t unpackCap(std::uint64_t compressedBytes, const UnpackLimits& limits) {
  // A ratio of 0 counts as 1, which also keeps the division on the next line off zero.
  const std::uint64_t ratio = std::max<std::uint64_t>(limits.ratio, 1);
  // Saturates at UINT64_MAX instead of wrapping when the product would overflow.
  const std::uint64_t scaled = compressedBytes > UINT64_MAX / ratio ? UINT64_MAX : compressedBytes * ratio;
  // The min is taken last, so a maxBytes below kUnpackFloor still wins. For 40 MiB at ratio 100
  // the result is 4000 MiB.
  return std::min(limits.maxBytes, std::max(kUnpackFloor, scaled));
}

std::optional<LimitParamRange> limitParamRange(const std::string& name) {
  for (const LimitParamRange& range : kRanges) {
    if (name == range.name) return range;
  }
  return std::nullopt;
}

std::optional<Outcome> applyLimitParam(RunLimits& limits, const std::string& name, const std::string& value) {
  const std::optional<LimitParamRange> range = limitParamRange(name);
  if (!range) return std::nullopt;
  bool tooLarge = false;
  const std::optional<std::uint64_t> number = wholeNumberUpTo(value, range->max, tooLarge);
  // "0" parses but falls below min, so it counts as kCorrupt rather than kTooLarge.
  if (!number || *number < range->min) {
    const std::string expected = "a whole number of " + std::string(range->unit) + " from " +
                                 std::to_string(range->min) + " to " + std::to_string(range->max);
    // Keeps the detail short for a long value.
    const std::string shown = value.size() > 40 ? value.substr(0, 40) + "..." : value;
    return Outcome(tooLarge ? ErrorKind::kTooLarge : ErrorKind::kCorrupt,
                   name + " '" + shown + "' is not " + expected);
  }
  // Reached only after every check passes, so a refused value leaves `limits` untouched. At most
  // 1048576 MiB is 2^40 bytes, and the deadline casts fit because those ranges end at 86400.
  if (name == kMaxDownloadParam) limits.maxDownloadBytes = *number * kMiB;
  if (name == kMaxUnpackedParam) limits.unpack.maxBytes = *number * kMiB;
  if (name == kMaxUnpackRatioParam) limits.unpack.ratio = *number;
  if (name == kDownloadDeadlineParam) limits.downloadDeadlineSeconds = static_cast<std::uint32_t>(*number);
  if (name == kVersionFileDeadlineParam) limits.versionFileDeadlineSeconds = static_cast<std::uint32_t>(*number);
  return Outcome();
}

}  // namespace pellomar
