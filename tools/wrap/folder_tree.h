// The items of a vendor's folder as an archive carries them: folders and
// plain files, names sorted bytewise, each folder followed by what it holds.
// An archive holds no symbolic links; a folder with links (a system JDK's
// legal notices and certificate store) is packed by following them, when the
// vendor asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

struct FolderTreeItem {
  std::string source;  // the path on the vendor's disk, through any link followed
  std::string entry;   // the path inside the archive (before the ".pack" rule)
  bool folder = false;
  std::uint64_t size = 0;  // a file's size when it was listed
};

struct FolderTreeOptions {
  // Follow symbolic links: a link to a file is carried as that file, a link to
  // a folder as that folder with everything in it, wherever they lie.
  // Without it every link is refused.
  bool followLinks = false;
  // With followLinks: a link that leads nowhere (its target is missing, or a
  // loop of links) is left out and noted in FolderTree::skippedLinks instead
  // of refused. A system JDK may hold one (its source archive, when that is
  // not installed), which the vendor cannot remove.
  bool skipDanglingLinks = false;
  // The folder the output and the scratch folder are written in (canonical,
  // or empty): a followed link may not lead to it or to a folder above it,
  // where the archive would take in what is being written.
  std::string outputFolder;
};

struct FolderTree {
  std::vector<FolderTreeItem> items;
  // "PATH -> TARGET" of each link left out by skipDanglingLinks, in order.
  std::vector<std::string> skippedLinks;
};

// Lists `root`. kUnsupported, naming the path, for a link without
// followLinks (the message names --follow-links), a link that leads nowhere
// (dangling or a loop of links; the message names --skip-dangling-links)
// unless skipDanglingLinks, a link to a folder that holds the link (a cycle,
// which would never end), a link to the output's folder or above it, and for
// anything that is neither a folder nor a plain file; kIo when a folder cannot
// be listed or an item looked at.
Result<FolderTree> listFolderTree(const std::string& root, const FolderTreeOptions& options);

}  // namespace pellomar
