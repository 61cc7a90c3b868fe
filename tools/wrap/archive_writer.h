// Writing archive files: entries in the field encoding, optionally closed by a
// signature block over every byte before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/signature.h"
#include "util/scoped.h"

namespace pellomar {

class ArchiveWriter {
 public:
  // Creates (or truncates) `path`. Null with `error` set when it cannot.
  static std::unique_ptr<ArchiveWriter> create(const std::string& path, std::string& error);

  // Each add* returns false (and sets error()) when the entry cannot be
  // written: an unsafe path, a field that would not read back, an I/O error.
  [[nodiscard]] bool addFolder(std::string_view path);
  [[nodiscard]] bool addData(std::string_view path, std::string_view data, long type = 0);
  // Streams a file's content as one entry.
  [[nodiscard]] bool addFile(std::string_view path, const std::string& source, long type = 0);
  // Adds every folder and file below `root` (sorted, folders before what they
  // hold). A file named "X.pack" becomes a pack200 entry for "X". Symbolic
  // links and other special files are refused.
  [[nodiscard]] bool addTree(const std::string& root, std::string_view prefix = "");

  // Appends the signature block: RSASSA-PSS over the mixed digest of every
  // byte written so far. Nothing may be added after it.
  [[nodiscard]] bool sign(const rsa_key* privateKey);

  // Flushes and closes; false on any write error.
  [[nodiscard]] bool finish();

  std::uint64_t offset() const { return offset_; }
  const std::string& error() const { return error_; }

 private:
  ArchiveWriter() = default;
  bool write(const void* data, std::size_t n);
  bool writeField(std::string_view text, std::size_t capacity);
  bool fail(std::string message);
  bool addTreeBelow(const std::string& folder, const std::string& entryPrefix);

  UniqueFile out_;
  std::string path_;
  Hash_state hash_{};
  std::uint64_t offset_ = 0;
  bool signed_ = false;
  std::string error_;
};

}  // namespace pellomar
