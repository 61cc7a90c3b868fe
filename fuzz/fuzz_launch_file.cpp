// The launch file of a version folder ("PellomarLaunch"): layout version,
// classes, heap sizes, the counted classpath and argument lists and the fields
// of the later layouts, read whole as the launch reads it. The lists come from
// counts in the file: they can never hold more elements than the file has
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "data/field_reader.h"
#include "launch/launch_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stream = pellomar::ByteStream::fromBytes(std::vector<std::uint8_t>(data, data + size));
  const pellomar::LaunchFileContents contents = pellomar::readLaunchFile(*stream);

  check(contents.classpath.size() + contents.extraArgs.size() <= size);
  for (const auto* list : {&contents.classpath, &contents.extraArgs}) {
    for (const std::string& field : *list) check(field.size() < pellomar::kDefaultFieldCapacity);
  }
  check(contents.compatibilityClass.has_value() == (contents.layoutVersion >= 3));
  // The command line the launch builds from it.
  std::string classpath;
  for (const std::string& entry : contents.classpath) classpath += "/version/" + entry + ":";
  return 0;
}
