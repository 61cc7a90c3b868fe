// The field readers on any bytes: strings of every capacity the formats use,
// integers and booleans, and the JRE name override file (one string field of
// capacity 500). The same fields are read from memory and from a file through
// a buffer of a few bytes, which must agree: the buffer's refills may never
// show in what is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "data/field_reader.h"
#include "data/wrapper_layout.h"
#include "fuzz/harness.h"

namespace {

using pellomar::ByteStream;

// The capacities the formats read fields with, in an order the input cannot
// choose: every field of the input is read with the next one in turn.
constexpr std::size_t kCapacities[] = {
    pellomar::kDefaultFieldCapacity, pellomar::kIntFieldCapacity, 500, 2, 1, 0, 3, 8192, 4096, 5000,
    pellomar::kParamNameCapacity, pellomar::kParamValueCapacity,
};
constexpr std::size_t kCapacityCount = sizeof kCapacities / sizeof kCapacities[0];

// What one pass over the input read.
struct Pass {
  std::vector<std::string> fields;
  std::vector<std::int32_t> ints;
  std::string overrideName;
};

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads the input as a run of fields until it ends. Every read must consume
// at least one byte while input is left, or the loop would never end.
Pass readAll(ByteStream& stream) {
  Pass pass;
  for (std::size_t i = 0; !stream.atEnd(); ++i) {
    const std::uint64_t before = stream.tell();
    const std::size_t capacity = kCapacities[i % kCapacityCount];
    std::string text;
    if (i % 5 == 4) {
      pass.ints.push_back(pellomar::readInt(stream, "fuzz int"));
    } else if (i % 7 == 6) {
      pass.ints.push_back(pellomar::readBoolean(stream, "fuzz boolean") ? 1 : 0);
    } else {
      text = pellomar::readString(stream, "fuzz field", capacity);
      const std::size_t room = capacity < 2 ? 1 : capacity - 1;
      check(text.size() <= room);
      check(text.find('\0') == std::string::npos);
      pass.fields.push_back(text);
    }
    check(stream.tell() > before);
  }
  // At the end every read yields nothing.
  check(pellomar::readString(stream, "after the end").empty());
  check(pellomar::readInt(stream, "after the end") == 0);
  return pass;
}

// The JRE name override: one field of capacity 500 at the start of the file;
// "-" keeps the name.
std::string readOverride(ByteStream& stream) {
  std::string name = pellomar::readString(stream, "JRE Override App Name", 500);
  check(name.size() <= 499);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);

  auto memory = ByteStream::fromBytes(bytes);
  const std::string name = readOverride(*memory);
  check(memory->seek(0));
  const Pass fromMemory = readAll(*memory);

  static const std::string path = pellomar::fuzz::scratchPath("fields");
  pellomar::fuzz::writeInput(path, data, size);
  // A buffer size the input picks, so that refills land anywhere in it.
  const std::size_t bufferSize = 1 + (size == 0 ? 0 : data[size - 1] % 13);
  auto file = ByteStream::open(path, bufferSize);
  check(file != nullptr);
  check(readOverride(*file) == name);
  check(file->seek(0));
  const Pass fromFile = readAll(*file);

  check(fromFile.fields == fromMemory.fields);
  check(fromFile.ints == fromMemory.ints);
  return 0;
}
