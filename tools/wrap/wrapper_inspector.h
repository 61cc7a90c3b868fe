// Inspecting a built wrapper without installing anything: its Params, the
// static fields of its Tail, the public key, and every archive entry the
// extractor would read, with the content and signature state of each archive.
#pragma once

#include <string>

namespace pellomar {

struct InspectOptions {
  // The LZMA tool that decompresses ".l2" entries for the listing (never the
  // one the wrapper carries: inspecting must not run what it inspects).
  std::string lzmaToolPath;
  // Where the private scratch folder is made.
  std::string scratchParent;
};

// Prints the listing on standard output; a wrapper that cannot be read
// (truncated, corrupt, I/O error) gets one line on standard error saying which
// and where. Nothing is written outside a private scratch folder, which is
// removed before returning. Returns the exit status: 0 when everything reads
// cleanly and the extractor would accept every archive, 1 otherwise.
int inspectWrapper(const std::string& wrapperPath, const InspectOptions& options);

}  // namespace pellomar
