// The command line of the LZMA tool every wrapper carries (tools/lzma32), as
// the tool, the extractor that runs it and the vendor tool's inspect all read
// it: one place, so that the three cannot drift apart. Constants only: the
// tool itself is built without the C++ library.
#pragma once

namespace pellomar {

// Exit statuses besides 0 (done) and 1 (failed). A command line the tool does
// not take: an lzma32 older than the output cap refuses a capped call this
// way rather than ignore the cap.
inline constexpr int kLzmaToolWrongUsage = 2;
// The output would have passed what --max-output allows; none of it stays.
inline constexpr int kLzmaToolOutputTooLarge = 3;

// The option of the "d" command that caps what one decompression writes,
// followed by the number of bytes: "d --max-output=BYTES INPUT OUTPUT".
inline constexpr char kLzmaMaxOutputOption[] = "--max-output=";

}  // namespace pellomar
