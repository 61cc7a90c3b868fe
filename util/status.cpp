/*
 * Turns an ErrorKind into its short log name, and an Outcome into the one-line text that records
 * and tools print for it.
 */
#include "util/status.h"

namespace pellomar {

const char* errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kTruncated: return "truncated";
    case ErrorKind::kCorrupt: return "corrupt";
    case ErrorKind::kUnsupported: return "unsupported";
    case ErrorKind::kTooLarge: return "too large";
    case ErrorKind::kIo: return "I/O error";
    case ErrorKind::kSignatureRefused: return "signature refused";
    case ErrorKind::kToolFailed: return "helper program failed";
    case ErrorKind::kUnpackFailed: return "unpack200 failed";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kNoLaunchProperties: return "no launch properties";
  }
  // Reached only for a value that matches no listed kind, such as one cast from an out-of-range
  // integer.
  return "unknown";
}

std::string Outcome::describe() const {
  if (ok()) return "ok";
  std::string text = errorKindName(kind_);
  // A failure with an empty detail prints only the kind's name, e.g. "truncated", with no trailing
  // ": ".
  if (!detail_.empty()) {
    text += ": ";
    text += detail_;
  }
  return text;
}

}  // namespace pellomar
