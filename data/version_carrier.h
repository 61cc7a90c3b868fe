// The component entry: the entry inside an archive that names the component
// the archive installs and its version, so that the archive's signature covers
// them. Without it the name and version came only from unsigned places (the
// tail's fields, the Params, a version file on the update server), and a
// genuine signed archive could be installed under any name and version: served
// as "99999" it would win every later pick of the newest version, and an older
// archive could be replayed as a newer one.
//
// The entry is one more plain file entry of the archive format (type 0), at
// the reserved path kVersionCarrierPath; an extractor that does not know it
// writes it like any other file, so the archive format is unchanged. Its data
// is a small versioned list of name/value pairs in the field encoding (each
// field its bytes and one 0x00 byte):
//
//   layout   "1"                          (a number field: the layout below)
//   count    N, 1 to kMaxCarrierValues    (a number field)
//   N times  name  (kCarrierNameCapacity)  value (kCarrierValueCapacity)
//
// and nothing after the last value. Layout 1 requires the names "component"
// and "version" with non-empty values; every other name is kept for later
// readers (the updater may take more signed settings from here) and ignored by
// the extractor. Names are unique, made of a-z, 0-9, '.', '_' and '-'. A
// change that older readers must not misread gets a new layout number, which
// they refuse.
//
// With a public key in the tail an archive must carry exactly one component
// entry within its signed bytes, naming exactly the component and version it
// is installed as (archive_walk.h checks it after the signature). The
// extractor never writes the entry into a version folder: it describes the
// archive, not the installed files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/status.h"

namespace pellomar {

inline constexpr std::string_view kVersionCarrierPath = ".pellomar-component";
inline constexpr std::string_view kCarrierLayout = "1";
inline constexpr std::string_view kCarrierComponentName = "component";
inline constexpr std::string_view kCarrierVersionName = "version";

// Room of the fields, terminator included (a field holds at most room - 2
// bytes, like every field the writers write).
inline constexpr std::size_t kCarrierNumberCapacity = 40;
inline constexpr std::size_t kCarrierNameCapacity = 64;
inline constexpr std::size_t kCarrierValueCapacity = 1024;
inline constexpr std::size_t kMaxCarrierValues = 32;
// The largest entry data a reader looks at: layout 1 at its fullest fits.
inline constexpr std::size_t kMaxCarrierLength = 65536;
static_assert(2 * kCarrierNumberCapacity + kMaxCarrierValues * (kCarrierNameCapacity + kCarrierValueCapacity) <=
                  kMaxCarrierLength,
              "a full layout-1 entry fits the reader's limit");

// A component and version: what an archive is installed as, or what its
// component entry names.
struct ComponentIdentity {
  std::string name;
  std::string version;
};

inline bool operator==(const ComponentIdentity& a, const ComponentIdentity& b) {
  return a.name == b.name && a.version == b.version;
}
inline bool operator!=(const ComponentIdentity& a, const ComponentIdentity& b) { return !(a == b); }

// What a component entry holds.
struct VersionCarrier {
  ComponentIdentity identity;
  // The other name/value pairs, in the order written.
  std::vector<std::pair<std::string, std::string>> extra;
};

// The data of a component entry for `carrier`: kCorrupt for an empty
// component or version, a name that is not allowed (empty, reserved, repeated,
// other characters) or a value that would not read back (a NUL byte, longer
// than its room); kTooLarge beyond kMaxCarrierValues pairs.
Result<std::string> encodeVersionCarrier(const VersionCarrier& carrier);

// Reads the data of a component entry. kTruncated when it ends inside a
// field or before its last value; kCorrupt for a field longer than its room, a
// number field that is not a plain decimal number, a name that is not allowed
// or repeated, a missing or empty component or version, or bytes after the
// last value; kUnsupported for another layout; kTooLarge for data longer than
// kMaxCarrierLength or a count beyond kMaxCarrierValues. The detail says
// which. Logs nothing.
Result<VersionCarrier> decodeVersionCarrier(std::string_view data);

}  // namespace pellomar
