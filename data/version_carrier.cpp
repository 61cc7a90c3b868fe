/*
 * Turns a VersionCarrier into the component entry's bytes and reads such bytes back.
 * encodeVersionCarrier puts the component and version pairs first, then the extra pairs. It checks
 * each name and value against the limits the reader enforces, then writes the layout, the count
 * and the pairs as NUL-terminated fields. decodeVersionCarrier walks the same fields with
 * FieldCursor, which holds the read position, and refuses data that breaks the layout, its limits
 * or its required names.
 */
#include "data/version_carrier.h"

#include <cstdint>

#include "data/field_writer.h"

namespace pellomar {
namespace {

// Only lower-case ASCII letters, digits and three punctuation marks pass, so a name such as
// 'Channel' is refused.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Why a name cannot stand in a component entry, or "" when it can.
std::string nameFault(std::string_view name) {
  if (name.empty()) return "an empty name";
  // The bound is kCarrierNameCapacity - 2, 62 bytes, so a 63-byte name is refused. The message
  // quotes only the first 40 bytes, so a long name does not swamp the detail.
  if (name.size() > kCarrierNameCapacity - 2) {
    return "the name '" + std::string(name.substr(0, 40)) + "...' is longer than " +
           std::to_string(kCarrierNameCapacity - 2) + " bytes";
  }
  for (char c : name) {
    if (!isNameCharacter(c)) return "the name '" + std::string(name) + "' holds a character other than a-z, 0-9, '.', '_', '-'";
  }
  // The empty string means no fault, and callers test it with empty().
  return "";
}

// Reads the fields of an entry's data in memory, with the rule of every field
// reader: a field of room R holds at most R - 2 bytes before its terminator.
class FieldCursor {
 public:
  // Holds a view, not a copy, so the data must outlive the cursor.
  explicit FieldCursor(std::string_view data) : data_(data) {}

  // The next field, or a failure naming `what`.
  Result<std::string> next(std::size_t room, const std::string& what) {
    const std::string_view rest = data_.substr(pos_);
    // Only the first room - 1 bytes are searched, so a NUL at index room - 2 or earlier ends the
    // field. With room 64, a NUL within the first 63 bytes gives a name of at most 62 bytes, and
    // the cursor then moves past that NUL.
    const std::size_t nul = rest.substr(0, room - 1).find('\0');
    if (nul != std::string_view::npos) {
      pos_ += nul + 1;
      return std::string(rest.substr(0, nul));
    }
    // No NUL was found in the searched bytes. If more bytes follow them, the field is overlong
    // (kCorrupt). If the data run out first, the field is cut short (kTruncated), which is what
    // every prefix of a good entry yields.
    if (rest.size() > room - 1) {
      return Outcome(ErrorKind::kCorrupt, what + " is longer than " + std::to_string(room - 2) + " bytes");
    }
    return Outcome(ErrorKind::kTruncated, "the data end inside " + what);
  }

  // A field holding a plain decimal number of at most 9 digits.
  Result<std::size_t> number(const std::string& what) {
    // By its room a number field may hold up to 38 bytes, but only 1 to 9 digits pass. So '+2', ''
    // and a 10-digit text are kCorrupt, while leading zeros are accepted: '007' reads as 7.
    Result<std::string> text = next(kCarrierNumberCapacity, what);
    if (!text) return text.status();
    bool digits = !text->empty() && text->size() <= 9;
    for (char c : *text) digits = digits && c >= '0' && c <= '9';
    if (!digits) return Outcome(ErrorKind::kCorrupt, what + " '" + text->substr(0, 20) + "' is not a plain number");
    // Nine digits reach at most 999,999,999, which is within the range of unsigned long, so stoul
    // cannot overflow here.
    return static_cast<std::size_t>(std::stoul(*text));
  }

  // Counts the bytes not yet consumed; the decoder uses it to refuse trailing data.
  std::size_t left() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  // Offset of the next unread byte. It only moves forward, past a found NUL, so it never exceeds
  // data_.size().
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::string> encodeVersionCarrier(const VersionCarrier& carrier) {
  // The identity pairs go first, so a reserved name among the extras is caught below as a repeated
  // name.
  std::vector<std::pair<std::string, std::string>> values = {
      {std::string(kCarrierComponentName), carrier.identity.name},
      {std::string(kCarrierVersionName), carrier.identity.version}};
  values.insert(values.end(), carrier.extra.begin(), carrier.extra.end());
  // The two identity pairs count toward the limit, so at most kMaxCarrierValues - 2, that is 30,
  // extra pairs fit.
  if (values.size() > kMaxCarrierValues) {
    return Outcome(ErrorKind::kTooLarge, "a component entry holds at most " + std::to_string(kMaxCarrierValues) +
                                             " values, not " + std::to_string(values.size()));
  }
  if (carrier.identity.name.empty() || carrier.identity.version.empty()) {
    return Outcome(ErrorKind::kCorrupt, "a component entry needs a component name and a version");
  }
  std::vector<std::uint8_t> out;
  appendRawField(out, kCarrierLayout);
  // The count is written as decimal text and is at most 32, well within the reader's 9-digit
  // limit.
  appendRawField(out, std::to_string(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [name, value] = values[i];
    if (std::string fault = nameFault(name); !fault.empty()) {
      return Outcome(ErrorKind::kCorrupt, "component entry: " + fault);
    }
    // Each name is compared with all earlier ones; with at most 32 pairs this quadratic scan stays
    // small.
    for (std::size_t j = 0; j < i; ++j) {
      if (values[j].first == name) {
        return Outcome(ErrorKind::kCorrupt, "component entry: the name '" + name + "' is given twice");
      }
    }
    // Values are checked against kCarrierValueCapacity, the same room the decoder reads them with.
    switch (checkField(value, kCarrierValueCapacity)) {
      case FieldError::kNone:
        break;
      case FieldError::kContainsNul:
        return Outcome(ErrorKind::kCorrupt, "component entry: the value of '" + name + "' contains a NUL byte");
      case FieldError::kTooLong:
        return Outcome(ErrorKind::kCorrupt, "component entry: the value of '" + name + "' is longer than " +
                                                std::to_string(kCarrierValueCapacity - 2) + " bytes");
    }
    appendRawField(out, name);
    appendRawField(out, value);
  }
  // Every refusal above returns before this line, so partially written output is never returned.
  return std::string(out.begin(), out.end());
}

Result<VersionCarrier> decodeVersionCarrier(std::string_view data) {
  // The length cap is checked before any parsing; the header's static_assert keeps a full layout-1
  // entry within it.
  if (data.size() > kMaxCarrierLength) {
    return Outcome(ErrorKind::kTooLarge, "the component entry holds " + std::to_string(data.size()) +
                                             " bytes, more than " + std::to_string(kMaxCarrierLength));
  }
  FieldCursor fields(data);
  Result<std::string> layout = fields.next(kCarrierNumberCapacity, "the layout field");
  if (!layout) return layout.status();
  // A layout other than '1' falls into one of two cases. Digits alone mean a layout this reader
  // does not know (kUnsupported, e.g. '2'); anything else is malformed (kCorrupt, e.g. 'one').
  if (*layout != kCarrierLayout) {
    Outcome malformed(ErrorKind::kCorrupt, "the layout field '" + layout->substr(0, 20) + "' is not a plain number");
    bool digits = !layout->empty();
    for (char c : *layout) digits = digits && c >= '0' && c <= '9';
    if (!digits) return malformed;
    return Outcome(ErrorKind::kUnsupported, "layout " + layout->substr(0, 20) + " of the component entry is not one "
                                            "this reader knows (it reads layout " + std::string(kCarrierLayout) + ")");
  }
  Result<std::size_t> count = fields.number("the count field");
  if (!count) return count.status();
  // The count is bounded before the loop, so a claim of 33 fails without reading further. A count
  // of 0 passes here and is refused later for naming no component.
  if (*count > kMaxCarrierValues) {
    return Outcome(ErrorKind::kTooLarge, "the component entry claims " + std::to_string(*count) +
                                             " values, more than " + std::to_string(kMaxCarrierValues));
  }

  VersionCarrier carrier;
  bool haveName = false, haveVersion = false;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < *count; ++i) {
    // The suffix counts from 1, so running out at the third name on a count of 3 reports 'value
    // 3'.
    const std::string place = " of value " + std::to_string(i + 1);
    Result<std::string> name = fields.next(kCarrierNameCapacity, "the name" + place);
    if (!name) return name.status();
    if (std::string fault = nameFault(*name); !fault.empty()) return Outcome(ErrorKind::kCorrupt, fault + place);
    // Duplicates are refused for any name, so a second 'version' cannot replace the first.
    for (const std::string& seen : names) {
      if (seen == *name) return Outcome(ErrorKind::kCorrupt, "the name '" + *name + "' is given twice");
    }
    names.push_back(*name);
    Result<std::string> value = fields.next(kCarrierValueCapacity, "the value of '" + *name + "'");
    if (!value) return value.status();
    // Names other than the two reserved ones go to extra in the order read, which matches the
    // order the encoder wrote them.
    if (*name == kCarrierComponentName) {
      carrier.identity.name = std::move(*value);
      haveName = true;
    } else if (*name == kCarrierVersionName) {
      carrier.identity.version = std::move(*value);
      haveVersion = true;
    } else {
      carrier.extra.emplace_back(std::move(*name), std::move(*value));
    }
  }
  // Trailing bytes are checked before the required names, so an undercount reports 'follow the
  // last value' rather than a missing version.
  if (fields.left() > 0) {
    return Outcome(ErrorKind::kCorrupt, std::to_string(fields.left()) + " bytes follow the last value");
  }
  // Both presence and a non-empty value are required, so a 'version' pair with an empty value is
  // refused like a missing one.
  if (!haveName || carrier.identity.name.empty()) {
    return Outcome(ErrorKind::kCorrupt, "the component entry names no component");
  }
  if (!haveVersion || carrier.identity.version.empty()) {
    return Outcome(ErrorKind::kCorrupt, "the component entry names no version");
  }
  return carrier;
}

}  // namespace pellomar
