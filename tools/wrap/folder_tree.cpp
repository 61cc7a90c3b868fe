/*
 * Walks a folder depth first into a flat list of archive items, with TreeLister holding the walk's
 * state: the tree being built and the stack of folders open on the current path. listFolderTree
 * makes one lister, calls list for the root and then take, which moves the result out, so take
 * must come after list. Each folder's names are read, sorted and looked at with lstat; a link goes
 * through followLink, which refuses it, marks it skipped, or swaps in what it leads to. The first
 * refusal ends the walk and is returned unchanged.
 */
#include "tools/wrap/folder_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "util/scoped.h"

namespace pellomar {
namespace {

constexpr const char* kFollowHint = "give --follow-links to archive what links point to";

std::string errnoText(int error) { return std::strerror(error); }

// The text of the link at `path`, for messages; "?" when it cannot be read.
std::string linkText(const std::string& path) {
  char target[4096];
  // readlink writes no terminating NUL, so its returned length builds the string; a failure (-1)
  // or an empty result gives "?".
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

std::string canonical(const std::string& path) {
  // realpath with a null buffer allocates the result, freed here with std::free; a path that
  // cannot be resolved gives "", which holds() treats as holding nothing.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// `folder` is `inner` or lies above it.
bool holds(const std::string& folder, const std::string& inner) {
  if (folder.empty() || inner.empty()) return false;
  if (folder == "/") return true;
  // The added '/' keeps a sibling from matching: folder "/tmp/x" and inner "/tmp/xy" compare
  // "/tmp/x/" with "/tmp/xy" and fail.
  return inner == folder || inner.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Identifies an open folder by device and inode, so two paths to one folder match; path is kept
// only for the message.
struct FolderId {
  dev_t device;
  ino_t inode;
  std::string path;
};

class TreeLister {
 public:
  explicit TreeLister(const FolderTreeOptions& options) : options_(options) {}

  Outcome list(const std::string& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
      const int error = errno;
      return Outcome(ErrorKind::kIo, "cannot read " + root + ": " + errnoText(error));
    }
    // The root goes on the stack first, so a link back to it is caught as a cycle; it is never
    // popped, as a lister lists once.
    open_.push_back({st.st_dev, st.st_ino, root});
    return listBelow(root, "");
  }

  FolderTree take() { return std::move(tree_); }

 private:
  // What a link at `source` leads to, in `st`; a refusal when it leads
  // nowhere or is not to be followed. `skip` is set for a link that leads
  // nowhere and is left out.
  Outcome followLink(const std::string& source, struct stat& st, bool& skip) {
    const std::string target = linkText(source);
    if (!options_.followLinks) {
      return Outcome(ErrorKind::kUnsupported,
                     source + " is a symbolic link (to " + target + "), which an archive cannot carry: " + kFollowHint);
    }
    // stat follows the whole chain, so a link to a link ends at the last target, and it overwrites
    // st so listBelow treats the item as that target.
    if (::stat(source.c_str(), &st) != 0) {
      const int error = errno;
      // ENOENT (missing target), ENOTDIR (a path running through a file) and ELOOP (a loop of
      // links) count as leading nowhere; any other error is an I/O failure.
      if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
        return Outcome(ErrorKind::kIo, "cannot follow the symbolic link " + source + ": " + errnoText(error));
      }
      if (options_.skipDanglingLinks) {
        tree_.skippedLinks.push_back(source + " -> " + target);
        skip = true;
        return Outcome();
      }
      const std::string why = error == ELOOP ? " that leads round a loop of links to nowhere"
                                             : ", which does not exist";
      return Outcome(ErrorKind::kUnsupported, source + " is a symbolic link to " + target + why +
                                                  ": remove the link or restore its target, or give "
                                                  "--skip-dangling-links to leave such links out");
    }
    if (S_ISDIR(st.st_mode)) {
      // Only a folder link can start endless descent, so only it is matched against every folder
      // open from the root down.
      for (const FolderId& open : open_) {
        if (open.device == st.st_dev && open.inode == st.st_ino) {
          return Outcome(ErrorKind::kUnsupported, source + " is a symbolic link to " + target + ", the folder " +
                                                      open.path +
                                                      " that holds it: following it would never end (a cycle of "
                                                      "links); remove the link");
        }
      }
      const std::string resolved = canonical(source);
      // An empty outputFolder never matches, so with none given this check passes.
      if (holds(resolved, options_.outputFolder)) {
        return Outcome(ErrorKind::kUnsupported, source + " is a symbolic link to " + resolved +
                                                    ", which holds the output's folder " + options_.outputFolder +
                                                    ": write the output elsewhere");
      }
    }
    return Outcome();
  }

  Outcome listBelow(const std::string& folder, const std::string& prefix) {
    UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
      const int error = errno;
      return Outcome(ErrorKind::kIo, "cannot list " + folder + ": " + errnoText(error));
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Closing before the loop means the recursion below keeps no directory handle open, however
    // deep it goes.
    dir.reset();
    // Sorting makes the order independent of readdir's, which gives none.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      FolderTreeItem item;
      item.source = folder + "/" + name;
      // Children of the root have no prefix, so entries are relative to the root.
      item.entry = prefix.empty() ? name : prefix + "/" + name;
      struct stat st {};
      // lstat, not stat, so a link is seen as a link and handled by followLink.
      if (::lstat(item.source.c_str(), &st) != 0) {
        const int error = errno;
        return Outcome(ErrorKind::kIo, "cannot read " + item.source + ": " + errnoText(error));
      }
      if (S_ISLNK(st.st_mode)) {
        bool skip = false;
        if (Outcome followed = followLink(item.source, st, skip); !followed) return followed;
        if (skip) continue;
      }
      if (S_ISDIR(st.st_mode)) {
        item.folder = true;
        // Copied rather than moved and pushed before the descent, so each folder comes before what
        // it holds.
        tree_.items.push_back(item);
        open_.push_back({st.st_dev, st.st_ino, item.source});
        Outcome below = listBelow(item.source, item.entry);
        // Popped before the outcome is checked, keeping open_ as the chain from the root to the
        // current folder.
        open_.pop_back();
        if (!below) return below;
      } else if (S_ISREG(st.st_mode)) {
        item.size = static_cast<std::uint64_t>(st.st_size);
        tree_.items.push_back(std::move(item));
      } else {
        return Outcome(ErrorKind::kUnsupported, item.source +
                                                    " is neither a folder nor a plain file (a device, pipe or "
                                                    "socket), which an archive cannot carry");
      }
    }
    return Outcome();
  }

  // A reference: the options must outlive the lister, as they do inside listFolderTree.
  const FolderTreeOptions& options_;
  std::vector<FolderId> open_;  // the folders being listed, root first
  FolderTree tree_;
};

}  // namespace

Result<FolderTree> listFolderTree(const std::string& root, const FolderTreeOptions& options) {
  TreeLister lister(options);
  if (Outcome listed = lister.list(root); !listed) return listed;
  return lister.take();
}

}  // namespace pellomar
