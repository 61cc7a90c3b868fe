// Readers of a wrapper's two sections: the Params section (a count, then
// name/value pairs) and the eleven static fields at the head of the Tail
// section. The extractor, the build tool's inspect command and the fuzz
// targets all read them here.
//
// Both sections are read as the extractor has always read them: a field cut
// short by the end of the file is read as far as it goes, a missing one is
// empty, and the rest of a field longer than its room is read as the next
// field. A reader that must know whether a section is whole (inspect) passes
// a SectionCheck and gets the first place where it is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/signature.h"
#include "data/byte_stream.h"
#include "data/markers.h"
#include "data/wrapper_layout.h"
#include "util/status.h"

namespace pellomar {

// The eleven static fields of the Tail section, in file order.
struct StaticFields {
  std::string appName;
  std::string appVersion;
  std::string jreVersion;
  std::string guVersion;
  std::string minSplashMs;
  std::string publicKeyHex;
  std::string canOverrideSplash;
  std::string installType;
  std::string silentParameter;
  std::string requiredJavaVersion;
  std::string updateUrl;
};

// The member of `fields` that holds `field`.
std::string& staticField(StaticFields& fields, TailField field);
const std::string& staticField(const StaticFields& fields, TailField field);

struct ParamsSection {
  std::uint64_t markerOffset = 0;  // where the Params marker begins (0 when only the fields were read)
  std::int32_t count = 0;          // the "Params Count" field, converted as atol does
  // The pairs in file order: `count` of them, or fewer when the file ends
  // first (then `endedEarly`). A count beyond the file never sizes anything.
  std::vector<std::pair<std::string, std::string>> params;
  bool endedEarly = false;
};

// Where a section stops being what our build tool writes; the extractor reads
// on past it.
struct SectionCheck {
  // Success, or the first fault: kTruncated when the file ends inside or
  // before a field (or before the pairs its count promises), kCorrupt when a
  // field is longer than its room or the count is not a decimal number. The
  // detail names the field ("the file ends inside the \"App Name\" field").
  Outcome firstFault;
  // The fields read whole before the first fault (the count field included
  // for the Params section).
  std::size_t wholeFields = 0;
};

// The scan for the Params marker from byte 0 of `stream` (a new stream over
// the wrapper). Every byte it consumes is fed to `tailWatch` when one is
// given, so that the scan for the Tail marker resumes where this one stopped.
// The offset just past the marker; kNotFound after "Could not find marker:
// Params" is logged, kIo when reading failed.
Result<std::uint64_t> findParamsSection(ByteStream& stream, MarkerWatch* tailWatch);

// The scan for the Tail marker from byte 0: resumed from `watch` when one is
// given (fed by the Params scan over the same file, `stream` a new stream over
// it), a scan of `stream` otherwise. The offset just past the marker, with the
// stream there; kNotFound after "Could not find marker: Tail" is logged, kIo
// when reading failed.
Result<std::uint64_t> findTailSection(ByteStream& stream, MarkerWatch* watch);

// findParamsSection, then readParamsFields. Logs nothing else.
Result<ParamsSection> readParamsSection(ByteStream& stream, MarkerWatch* tailWatch,
                                        SectionCheck* check = nullptr);

// The count and the pairs, the stream just past the Params marker. Stops at
// the end of the file even when the count promises more. Fails only when
// reading fails (kIo).
Result<ParamsSection> readParamsFields(ByteStream& stream, SectionCheck* check = nullptr);

// The eleven static fields, the stream just past the Tail marker; the stream
// is left just after them, where the tail's entries begin. Fails only when
// reading fails (kIo).
Result<StaticFields> readStaticFields(ByteStream& stream, SectionCheck* check = nullptr);

// The tail's public key as the extractor takes it from the "Signature Public
// Key" field: the DER bytes its hex text decodes to (as far as it decodes),
// and the key they import to, or none (the field is empty, or the bytes do not
// import: "ERROR - unable to import public key." is printed then).
struct TailKey {
  std::vector<std::uint8_t> der;
  Rsa_key key;
};
TailKey importTailKey(const std::string& publicKeyHex);

}  // namespace pellomar
