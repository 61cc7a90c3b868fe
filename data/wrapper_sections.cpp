/*
 * Locates and reads the two sections of a wrapper. The Params section is found by its marker and
 * read as a count followed by name/value pairs. The Tail's eleven static fields are read in
 * kTailFields order. Each field read goes through FieldChecker, which records only the first fault
 * in the optional SectionCheck and counts the whole fields read before it, while the readers still
 * return what they got. Once a section is found, only a stream read failure makes a reader return
 * an error. The find functions must run first, because the field readers read from the stream's
 * current position.
 */
#include "data/wrapper_sections.h"

#include "data/codecs.h"
#include "data/field_reader.h"

namespace pellomar {
namespace {

// Notes the first field that is not whole. `what` names it for the detail
// ("the \"App Name\" field", "the value of parameter 3").
class FieldChecker {
 public:
  // check may be null, and every use tests it, so readers can run without collecting faults.
  explicit FieldChecker(SectionCheck* check) : check_(check) {}

  // Reads one field as the extractor does and notes how it ended.
  std::string read(ByteStream& stream, const char* label, std::size_t capacity, const std::string& what) {
    CheckedField field = readCheckedField(stream, label, capacity);
    note(field, capacity, what);
    return std::move(field.text);
  }

  void fault(ErrorKind kind, std::string detail) {
    // Only the first fault is kept. Once firstFault holds an error, later faults are dropped, so
    // the detail names where things first went wrong.
    if (check_ != nullptr && check_->firstFault.ok()) check_->firstFault = Outcome(kind, std::move(detail));
  }

  bool readFailed() const { return readFailed_; }

 private:
  void note(const CheckedField& field, std::size_t capacity, const std::string& what) {
    switch (field.end) {
      case FieldEnd::kWhole:
        // wholeFields stops growing at the first fault, so it counts only the whole fields read
        // before that fault.
        if (check_ != nullptr && check_->firstFault.ok()) ++check_->wholeFields;
        return;
      case FieldEnd::kCutShort:
        fault(ErrorKind::kTruncated,
              std::string("the file ends ") + (field.consumed == 0 ? "before " : "inside ") + what);
        return;
      case FieldEnd::kOverlong:
        fault(ErrorKind::kCorrupt,
              what + " is longer than the " + std::to_string(capacity - 2) + " bytes it may hold");
        return;
      case FieldEnd::kReadError:
        // A read error is also kept apart from the fault, so callers return kIo even when an
        // earlier fault already filled firstFault.
        readFailed_ = true;
        fault(ErrorKind::kIo, "reading failed inside " + what);
        return;
    }
  }

  SectionCheck* check_;
  bool readFailed_ = false;
};

Outcome readFailure(const char* section) {
  return Outcome(ErrorKind::kIo, std::string("reading the ") + section + " section failed");
}

// A scan's result: -1 is logged by the scan itself.
Result<std::uint64_t> scanResult(std::int64_t found, const ByteStream& stream, const char* name) {
  // A non-negative result is taken as the offset. A negative one becomes kIo if the stream failed,
  // otherwise kNotFound.
  if (found >= 0) return static_cast<std::uint64_t>(found);
  if (stream.failed()) return Outcome(ErrorKind::kIo, std::string("reading failed before the ") + name + " marker");
  return Outcome(ErrorKind::kNotFound, std::string("no ") + name + " marker");
}

}  // namespace

std::string& staticField(StaticFields& f, TailField field) {
  switch (field) {
    case TailField::kAppName: return f.appName;
    case TailField::kAppVersion: return f.appVersion;
    case TailField::kJreVersion: return f.jreVersion;
    case TailField::kGuVersion: return f.guVersion;
    case TailField::kMinSplashMs: return f.minSplashMs;
    case TailField::kSignaturePublicKey: return f.publicKeyHex;
    case TailField::kCanOverrideSplash: return f.canOverrideSplash;
    case TailField::kInstallType: return f.installType;
    case TailField::kSilentParameter: return f.silentParameter;
    case TailField::kRequiredJavaVersion: return f.requiredJavaVersion;
    case TailField::kUpdateUrl: return f.updateUrl;
  }
  // Unreachable for valid enumerators; it keeps every path returning a reference.
  return f.updateUrl;  // every enumerator is handled above
}

const std::string& staticField(const StaticFields& f, TailField field) {
  // Reuses the mutable overload; the result goes back out as a const reference and nothing is
  // written through it.
  return staticField(const_cast<StaticFields&>(f), field);
}

Result<std::uint64_t> findParamsSection(ByteStream& stream, MarkerWatch* tailWatch) {
  // Assembled only now: the marker may never stand whole in the image.
  std::uint8_t marker[kParamsMarkerLength];
  assembleParamsMarker(marker);
  // tailWatch is handed on to the scan together with the marker.
  return scanResult(scanToMarker(stream, marker, kParamsMarkerLength, "Params", tailWatch), stream, "Params");
}

Result<std::uint64_t> findTailSection(ByteStream& stream, MarkerWatch* watch) {
  // With a watch, the Tail scan goes through it from the stream's start; without one, a freshly
  // built marker is scanned for.
  if (watch != nullptr) return scanResult(watch->scanFromStart(stream, "Tail"), stream, "Tail");
  std::unique_ptr<std::uint8_t[]> marker = allocAndInitMarker();
  return scanResult(scanToMarker(stream, marker.get(), kTailMarkerLength, "Tail"), stream, "Tail");
}

Result<ParamsSection> readParamsSection(ByteStream& stream, MarkerWatch* tailWatch, SectionCheck* check) {
  Result<std::uint64_t> end = findParamsSection(stream, tailWatch);
  if (!end) return end.status();
  Result<ParamsSection> section = readParamsFields(stream, check);
  // The scan result is taken as the offset just past the marker, so subtracting the marker length
  // gives its start. With a 64-byte marker ending at 1064, markerOffset is 1000.
  if (section) section->markerOffset = *end - kParamsMarkerLength;
  return section;
}

Result<ParamsSection> readParamsFields(ByteStream& stream, SectionCheck* check) {
  FieldChecker checker(check);
  ParamsSection section;
  const std::string countText = checker.read(stream, "Params Count", kIntFieldCapacity, "the Params Count");
  // The count still comes from fieldToInt when the text is not plain digits; the fault is only
  // recorded in check.
  section.count = fieldToInt(countText);
  if (countText.empty() || countText.find_first_not_of("0123456789") != std::string::npos) {
    checker.fault(ErrorKind::kCorrupt, "the Params Count '" + countText + "' is not a decimal number");
  }
  // A zero or negative count reads no pairs.
  for (std::int32_t i = 0; i < section.count; ++i) {
    // Stopping at the end of the stream keeps a large claimed count from producing that many empty
    // pairs; endedEarly tells the caller the list is short.
    if (stream.atEnd()) {
      // Every further field would read empty: the section stops here.
      section.endedEarly = true;
      checker.fault(ErrorKind::kTruncated, "the file ends after " + std::to_string(i) + " of " +
                                               std::to_string(section.count) + " parameters");
      break;
    }
    const std::string n = std::to_string(i);
    std::string name = checker.read(stream, "Param Name", kParamNameCapacity, "the name of parameter " + n);
    std::string value = checker.read(stream, "Param Value", kParamValueCapacity, "the value of parameter " + n);
    // Pairs are kept even when a field was cut short or overlong; the fault is recorded in check.
    section.params.emplace_back(std::move(name), std::move(value));
  }
  // A read failure discards the whole section, whereas recorded faults still let it be returned.
  if (checker.readFailed() || stream.failed()) return readFailure("Params");
  return section;
}

Result<StaticFields> readStaticFields(ByteStream& stream, SectionCheck* check) {
  FieldChecker checker(check);
  StaticFields fields;
  // Index i is cast to a TailField, so kTailFields must list the fields in enumerator order.
  for (std::size_t i = 0; i < kTailFieldCount; ++i) {
    const TailFieldInfo& info = kTailFields[i];
    staticField(fields, static_cast<TailField>(i)) =
        checker.read(stream, info.label, info.capacity, std::string("the \"") + info.label + "\" field");
  }
  if (checker.readFailed() || stream.failed()) return readFailure("Tail");
  return fields;
}

TailKey importTailKey(const std::string& publicKeyHex) {
  TailKey imported;
  // Empty key text yields a TailKey with no DER bytes and no key.
  if (publicKeyHex.empty()) return imported;
  // The buffer is half the hex length plus 2, e.g. 4097 bytes for 8190 hex characters. It is then
  // cut to the count hexToBytes returns.
  imported.der.assign(publicKeyHex.size() / 2 + 2, 0);
  imported.der.resize(hexToBytes(imported.der.data(), imported.der.size(), publicKeyHex));
  // A key that does not import leaves no key (its record is logged).
  Result<Rsa_key> key = loadDEREncodedPublicKey(imported.der.data(), imported.der.size());
  // When the import fails, der still holds the decoded bytes while key stays unset.
  if (key) imported.key = std::move(*key);
  return imported;
}

}  // namespace pellomar
