// Writing archive files: entries in the field encoding, optionally closed by a
// signature block over every byte before it. Our build tool packs the
// vendor's folders with it; tests and the fuzz seed maker write archives with
// it. It refuses what the readers would not read back exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/signature.h"
#include "data/version_carrier.h"
#include "util/scoped.h"
#include "util/status.h"

namespace pellomar {

class ArchiveWriter {
 public:
  // Creates (or truncates) `path`: kIo when it cannot.
  static Result<std::unique_ptr<ArchiveWriter>> create(const std::string& path);

  // Each add* writes one entry, or refuses it: kCorrupt for an unsafe path, the
  // component entry's reserved path, a field that would not read back or a
  // folder type on a file, kTooLarge for data of 2 GiB or more, kIo for a read
  // or write error. The first failure sticks: every later call returns it.
  Outcome addFolder(std::string_view path);
  Outcome addData(std::string_view path, std::string_view data, long type = 0);
  // Streams a file's content as one entry.
  Outcome addFile(std::string_view path, const std::string& source, long type = 0);
  // Adds every folder and file below `root` (sorted, folders before what they
  // hold). A file named "X.pack" becomes a pack200 entry for "X". Symbolic
  // links and other special files are refused (kUnsupported).
  Outcome addTree(const std::string& root, std::string_view prefix = "");

  // Writes the component entry (version_carrier.h) that names what the
  // archive installs as; written before sign(), the signature covers it. Our
  // build tool writes it first in every archive. kCorrupt for a second one or
  // for a carrier that encodeVersionCarrier refuses.
  Outcome addVersionCarrier(const VersionCarrier& carrier);

  // Appends the signature block: RSASSA-PSS over the mixed digest of every
  // byte written so far, with the private `privateKey`. Nothing may be added
  // after it.
  Outcome sign(const rsa_key* privateKey);

  // Flushes and closes: the first failure of the writer, or of the close.
  Outcome finish();

  std::uint64_t offset() const { return offset_; }

 private:
  ArchiveWriter() = default;
  Outcome write(const void* data, std::size_t n);
  Outcome writeField(std::string_view text, std::size_t capacity);
  Outcome fail(ErrorKind kind, std::string message);
  Outcome addTreeBelow(const std::string& folder, const std::string& entryPrefix);
  Outcome checkEntryPath(std::string_view path);

  UniqueFile out_;
  std::string path_;
  Hash_state hash_{};
  std::uint64_t offset_ = 0;
  bool signed_ = false;
  bool carrierWritten_ = false;
  Outcome failure_;
};

}  // namespace pellomar
