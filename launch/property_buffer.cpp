#include "launch/property_buffer.h"

namespace pellomar {

namespace {

// Stored elements are C strings on the Java side: a NUL inside the text would
// end the element early (or the whole sequence), so only the bytes before it
// are kept.
std::string_view cutAtNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

void addProperty(PropertyBuffer& buffer, std::string_view prefix, std::string_view key,
                 std::string_view value) {
  appendProp(buffer, prefix);
  extendProp(buffer, key);
  appendProp(buffer, value);
}

}  // namespace

std::string PropertyBuffer::terminated() const {
  std::string out;
  out.reserve(content_.size() + 2);
  out += content_;
  out.push_back('\0');
  out.push_back('\0');
  return out;
}

// Every element is non-empty and NUL-free, so the content never holds two
// NULs in a row and its size is the offset of the terminating pair.
std::size_t propsLen(const PropertyBuffer& buffer) { return buffer.content().size(); }

void appendProp(PropertyBuffer& buffer, std::string_view text) {
  text = cutAtNul(text);
  // An empty element would read as the end of the sequence.
  if (text.empty()) text = "\x04";
  if (!buffer.content_.empty()) buffer.content_.push_back('\0');
  buffer.content_.append(text.data(), text.size());
}

void extendProp(PropertyBuffer& buffer, std::string_view text) {
  text = cutAtNul(text);
  buffer.content_.append(text.data(), text.size());
}

void addStaticProperty(PropertyBuffer& buffer, std::string_view key, std::string_view value) {
  addProperty(buffer, "pmstat_", key, value);
}

void addDynamicProperty(PropertyBuffer& buffer, std::string_view key, std::string_view value) {
  addProperty(buffer, "pmdyna_", key, value);
}

}  // namespace pellomar
