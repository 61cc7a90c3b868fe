// The property buffer that hands every setting to the Java side: a sequence of
// strings, each ended by one NUL, the whole ended by a second NUL. A property is
// two strings, its name ("pmstat_" or "pmdyna_" plus a key) and its value.
// Entries are only appended; a name added twice occurs twice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellomar {

class PropertyBuffer {
 public:
  // The bytes before the terminating pair of NULs.
  const std::string& content() const { return content_; }
  // The content followed by its two terminating NULs.
  std::string terminated() const;

 private:
  friend void appendProp(PropertyBuffer&, std::string_view);
  friend void extendProp(PropertyBuffer&, std::string_view);
  std::string content_;
};

// Content length: the offset of the first pair of NULs.
std::size_t propsLen(const PropertyBuffer& buffer);

// Appends the string as a new element. An empty string cannot be stored (it
// would end the sequence), so it is stored as the single byte 0x04. The text
// ends at its first NUL, if it has one. The buffer grows as needed.
void appendProp(PropertyBuffer& buffer, std::string_view text);

// Appends the string's bytes to the last element, without a separator.
void extendProp(PropertyBuffer& buffer, std::string_view text);

// The property "pmstat_<key>" with `value`.
void addStaticProperty(PropertyBuffer& buffer, std::string_view key, std::string_view value);
// The property "pmdyna_<key>" with `value`.
void addDynamicProperty(PropertyBuffer& buffer, std::string_view key, std::string_view value);

}  // namespace pellomar
