// What every library of the extractor and the tool returns: success, or what
// went wrong and where. Libraries never end the process; they log once, where
// the context is richest, and pass the failure up. Only the run's top level
// turns a failure into its fixed record and exit status.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace pellomar {

// The classes of failure a caller may need to tell apart.
enum class ErrorKind {
  kTruncated,         // the input ends before what its format promises
  kCorrupt,           // the input is malformed or unsafe (a bad header, an entry path leaving its folder)
  kUnsupported,       // well formed, but asks for something this build cannot do
  kTooLarge,          // a count or size beyond what is allowed
  kIo,                // the system refused: open, read, write, rename, chmod, mkdir
  kSignatureRefused,  // a signature is missing, malformed or does not verify
  kToolFailed,        // a helper program failed, was killed or left no output
  kUnpackFailed,      // unpack200 left no output for a packed entry
  kNotFound,          // the thing looked for is not there
  kNoLaunchProperties,  // the hand-over could write no launch-properties file for java to read
};

// A short lower-case name of the kind, for logs and tools ("truncated").
const char* errorKindName(ErrorKind kind);

// Success, or a failure with its kind and a one-line detail. (Not named
// Status: Xlib defines that name as a macro, and the splash and its tests
// include Xlib.)
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;  // success
  Outcome(ErrorKind kind, std::string detail) : failed_(true), kind_(kind), detail_(std::move(detail)) {}

  static Outcome success() { return Outcome(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Only meaningful for a failure.
  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "kind: detail", or "ok".
  std::string describe() const;

 private:
  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::kIo;
  std::string detail_;
};

// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit, like a return value
  Result(Outcome failure) : state_(std::move(failure)) {  // NOLINT
    assert(!std::get<Outcome>(state_).ok() && "a Result is built from a failure or a value");
  }
  Result(ErrorKind kind, std::string detail) : state_(Outcome(kind, std::move(detail))) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure; success when there is a value.
  Outcome status() const { return ok() ? Outcome() : std::get<Outcome>(state_); }

 private:
  std::variant<T, Outcome> state_;
};

}  // namespace pellomar
