// The last-successful-options (LSO) file of a private JRE: a count, then that
// many options, each added to the launch properties. The count property must
// always state exactly the options stored, however the count and the file
// disagree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "launch/launch_properties.h"
#include "launch/property_buffer.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The elements of a property buffer's content, in order: NUL-separated, and
// none of them empty (two NULs in a row would end the sequence early).
std::vector<std::string> elements(const pellomar::PropertyBuffer& props) {
  std::vector<std::string> out;
  const std::string& content = props.content();
  for (std::size_t start = 0;;) {
    const std::size_t end = content.find('\0', start);
    out.push_back(content.substr(start, end == std::string::npos ? std::string::npos : end - start));
    check(!out.back().empty());
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stream = pellomar::ByteStream::fromBytes(std::vector<std::uint8_t>(data, data + size));
  pellomar::PropertyBuffer props;
  const std::vector<std::string> options = pellomar::readLsoOptions(*stream, "fuzz/lso", props);

  check(options.size() <= size);
  check(pellomar::propsLen(props) == props.content().size());
  const std::vector<std::string> stored = elements(props);
  check(stored.size() == 2 * (options.size() + 1));
  check(stored[0] == "pmstat_jvm_options_count");
  check(stored[1] == std::to_string(options.size()));
  for (std::size_t i = 0; i < options.size(); ++i) {
    check(stored[2 + 2 * i] == "pmstat_jvm_options_" + std::to_string(i));
    // An empty option is stored as the single byte 0x04.
    check(stored[3 + 2 * i] == (options[i].empty() ? std::string("\x04") : options[i]));
  }
  return 0;
}
