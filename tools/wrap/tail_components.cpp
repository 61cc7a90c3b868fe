/*
 * Builds the archive entries a wrapper's tail carries. checkTailSources checks the option
 * combination, the files and the output location before anything is written. prepareTailEntries
 * then packs the GU folder, and the JRE and application folders when given, through packFolder.
 * packFolder lists the tree, warns, merges extra files, writes the component entry, items and
 * optional signature, then LZMA-compresses the archive and checks the result against the
 * extractor's decompression cap. The compressed files stay in the scratch folder, and one
 * TailEntry per extractor read is appended in kTailReads order. packComponentArchive and
 * packJreArchive reuse packFolder with default limits, warning instead of refusing.
 */
#include "tools/wrap/tail_components.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/archive_format.h"
#include "data/archive_writer.h"
#include "data/run_limits.h"
#include "data/wrapper_layout.h"
#include "tools/wrap/folder_tree.h"
#include "util/scoped.h"
#include "util/paths.h"
#include "util/spawner.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr const char* kPackSuffix = ".pack";
constexpr const char* kUnpack200Entry = "bin/unpack200";

// The canonical form of an existing path, or "" when it cannot be resolved.
std::string canonical(const std::string& path) {
  // realpath with a null buffer allocates the result; the unique_ptr releases it with std::free. A
  // path that cannot be resolved gives "".
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The appended "/" keeps "/a/bc" from counting as inside "/a/b"; an empty side, as from a failed
// canonical(), is never inside anything.
bool isInside(const std::string& path, const std::string& folder) {
  return !path.empty() && !folder.empty() &&
         (path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0);
}

// A path that cannot be looked at: missing (kNotFound) or unreadable (kIo).
Outcome missing(const std::string& what) {
  // errno is saved first because building the message strings may change it.
  const int error = errno;
  return Outcome(error == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo, what + ": " + std::strerror(error));
}

Outcome checkFolder(const std::string& folder, const char* option) {
  const std::string what = std::string(option) + " " + folder;
  struct stat st {};
  // stat follows symbolic links, so a link to a folder passes as a folder.
  if (::stat(folder.c_str(), &st) != 0) return missing(what);
  if (!S_ISDIR(st.st_mode)) return Outcome(ErrorKind::kUnsupported, what + " is not a folder");
  // Listing a folder needs read permission and entering it needs execute, so both are required.
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return Outcome(ErrorKind::kIo, what + " cannot be read");
  return Outcome();
}

// What a vendor gives as a file: a plain, readable, non-empty file (an entry
// of length 0 would be skipped by the extractor).
Outcome checkFile(const std::string& path, const char* what) {
  const std::string named = std::string(what) + " " + path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return missing(named);
  if (!S_ISREG(st.st_mode)) return Outcome(ErrorKind::kUnsupported, named + " is not a plain file");
  if (st.st_size == 0) return Outcome(ErrorKind::kCorrupt, named + " is empty");
  if (::access(path.c_str(), R_OK) != 0) return Outcome(ErrorKind::kIo, named + " cannot be read");
  return Outcome();
}

Outcome checkPng(const std::string& path) {
  // Only the first eight bytes are compared with kSignature. A file shorter than eight bytes fails
  // the fread count and is refused like a mismatch.
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  UniqueFile in = openFile(path.c_str(), "rb");
  unsigned char head[8] = {};
  if (!in || std::fread(head, 1, sizeof head, in.get()) != sizeof head ||
      std::memcmp(head, kSignature, sizeof head) != 0) {
    return Outcome(ErrorKind::kUnsupported, "--splash " + path + " is not a PNG picture");
  }
  return Outcome();
}

enum class Component { kGu, kJre, kApp };

// An item named "X.pack" becomes a pack200 entry for "X".
bool isPacked(const std::string& entry) {
  // Requires a name longer than the suffix, so an item named just ".pack" stays a plain file.
  // "lib/a.jar.pack" is packed and is later stored as "lib/a.jar".
  const std::size_t suffix = std::strlen(kPackSuffix);
  return entry.size() > suffix && endsWith(entry, kPackSuffix);
}

// Warns about what the archive of `folder` will not carry or the extractor
// will not be able to install.
void warnAboutTree(const std::string& folder, const std::vector<FolderTreeItem>& items, Component component) {
  // Walks items in archive order. unpack200Seen records whether bin/unpack200 came earlier, and
  // packWarned limits the pack warning to one per tree. Folders are not counted, so a tree of only
  // folders gets the "holds no files" warning.
  bool unpack200Seen = false;
  bool packWarned = false;
  std::size_t files = 0;
  for (const FolderTreeItem& item : items) {
    if (item.folder) continue;
    ++files;
    // The continue also skips the unpack200 check, so an empty bin/unpack200 does not count as
    // seen.
    if (item.size == 0) {
      std::fprintf(stderr,
                   "pellomar-wrap: warning: empty file %s is not carried; the installed folder will not have it\n",
                   item.source.c_str());
      continue;
    }
    // Set before the pack check; bin/unpack200 itself does not end in ".pack", so only earlier
    // items can make a later pack entry acceptable.
    if (item.entry == kUnpack200Entry) unpack200Seen = true;
    if (!isPacked(item.entry) || packWarned) continue;
    if (component == Component::kGu) {
      std::fprintf(stderr,
                   "pellomar-wrap: warning: %s becomes a pack200 entry, but the extractor has no unpack200 while it "
                   "installs the GU: the install would stop there\n",
                   item.source.c_str());
      packWarned = true;
    } else if (component == Component::kJre && !unpack200Seen) {
      std::fprintf(stderr,
                   "pellomar-wrap: warning: %s becomes a pack200 entry, but the JRE's own %s does not come before it "
                   "in the archive: the install would stop there\n",
                   item.source.c_str(), kUnpack200Entry);
      packWarned = true;
    }
  }
  if (files == 0) std::fprintf(stderr, "pellomar-wrap: warning: the folder %s holds no files\n", folder.c_str());
}

// Writes the listed items into the archive, in their order.
Outcome addItems(ArchiveWriter& writer, const std::vector<FolderTreeItem>& items) {
  for (const FolderTreeItem& item : items) {
    Outcome added;
    if (item.folder) {
      added = writer.addFolder(item.entry);
    } else if (isPacked(item.entry)) {
      // Strips the suffix from the entry name and marks the entry kEntryPacked: "a/b.jar.pack" is
      // written as "a/b.jar".
      added = writer.addFile(std::string_view(item.entry).substr(0, item.entry.size() - std::strlen(kPackSuffix)),
                             item.source, kEntryPacked);
    } else {
      added = writer.addFile(item.entry, item.source, kEntryFile);
    }
    if (!added) return added;
  }
  return Outcome();
}

// Whether the extractor decompresses `archive` (its uncompressed bytes) from
// `compressed` (its LZMA file) within `unpack` (unpackCap). Otherwise the
// reason, with the parameters that would let it.
std::optional<std::string> beyondUnpackCap(const std::string& folder, const std::string& archive,
                                           const std::string& compressed, const UnpackLimits& unpack) {
  struct stat plain {}, packed {};
  // When either size cannot be read, no over-cap message is produced.
  if (::stat(archive.c_str(), &plain) != 0 || ::stat(compressed.c_str(), &packed) != 0) return std::nullopt;
  const auto bytes = static_cast<std::uint64_t>(plain.st_size);
  const auto compressedBytes = static_cast<std::uint64_t>(packed.st_size);
  // unpackCap derives the limit from the compressed size and `unpack`; at or under it, nothing is
  // reported.
  if (bytes <= unpackCap(compressedBytes, unpack)) return std::nullopt;
  std::string raise;
  // Rounds up to whole MiB: 100 MiB plus one byte suggests 101.
  if (bytes > unpack.maxBytes) raise += " --param " + std::string(kMaxUnpackedParam) + "=" +
                                        std::to_string((bytes + kMiB - 1) / kMiB);
  // Suggests a ratio only when the size is above the floor and above ratio times the compressed
  // size, rounded up: 900 MiB from 10 MiB suggests 90. compressedBytes is not zero here because
  // packFolder refuses an empty compressed file first.
  if (bytes > kUnpackFloor && bytes > compressedBytes * unpack.ratio) {
    raise += " --param " + std::string(kMaxUnpackRatioParam) + "=" +
             std::to_string((bytes + compressedBytes - 1) / compressedBytes);
  }
  return "the archive of " + folder + " holds " + std::to_string(bytes) + " bytes, more than the extractor " +
         "decompresses from its " + std::to_string(compressedBytes) + " compressed bytes (max(64 MiB, " +
         std::to_string(unpack.ratio) + " x the compressed size), at most " + std::to_string(unpack.maxBytes / kMiB) +
         " MiB); a wrapper needs" + raise;
}

// Packs `folder` into scratch/<name>.p2 behind the component entry naming
// `identity`, signs it, and compresses it into scratch/<name>.p2.l2: the
// compressed file's path. An archive that the extractor would not decompress
// within `unpack` is refused (kTooLarge) or, when `refuseBeyondCap` is false
// (an archive for wrappers whose limits are not known here), reported in a
// warning.
Result<std::string> packFolder(const std::string& folder, Component component, const ComponentIdentity& identity,
                               const std::string& name, const rsa_key* privateKey, const std::string& lzmaTool,
                               LinkHandling links, const ScratchFolder& scratch, const UnpackLimits& unpack,
                               bool refuseBeyondCap, const std::vector<ExtraArchiveFile>& extra = {}) {
  // The scratch folder lies in the output's folder.
  FolderTreeOptions treeOptions;
  treeOptions.followLinks = links != LinkHandling::kRefuse;
  // The scratch path's parent, kept with its slash ("/out/" for "/out/.scratch") and then resolved
  // to "/out"; a scratch path without a slash gives "".
  treeOptions.outputFolder = canonical(scratch.path().substr(0, scratch.path().rfind('/') + 1));
  treeOptions.skipDanglingLinks = links == LinkHandling::kFollowSkippingDangling;
  Result<FolderTree> tree = listFolderTree(folder, treeOptions);
  if (!tree) return Outcome(tree.status().kind(), "cannot pack " + folder + ": " + tree.status().detail());
  for (const std::string& link : tree->skippedLinks) {
    std::fprintf(stderr, "pellomar-wrap: warning: the symbolic link %s leads nowhere and is left out\n",
                 link.c_str());
  }
  // Runs before the extra files are merged, so those are not checked for emptiness or pack names.
  warnAboutTree(folder, tree->items, component);
  for (const ExtraArchiveFile& file : extra) {
    std::vector<FolderTreeItem>& items = tree->items;
    // An extra file replaces the first item of the same entry name. The break is needed because
    // erase invalidates the iterator.
    for (auto item = items.begin(); item != items.end(); ++item) {
      if (item->entry != file.entry) continue;
      if (item->folder) {
        return Outcome(ErrorKind::kUnsupported, "cannot pack " + folder + ": " + file.entry +
                                                   " is a folder there, and the tool writes a file of that name");
      }
      items.erase(item);
      break;
    }
    // Appended after all folder items, so an extra file always comes last in the archive, wherever
    // the replaced item stood.
    items.push_back({file.source, file.entry, false, 0});
  }
  const std::string archive = scratch.file(name + ".p2");
  const std::string compressed = archive + ".l2";
  Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(archive);
  if (!writer) return writer.status();
  // First, so that a reader meets what the archive is before its files.
  Outcome packed = (*writer)->addVersionCarrier({identity, {}});
  // Each step runs only while the earlier ones succeeded.
  if (packed) packed = addItems(**writer, tree->items);
  if (packed && privateKey != nullptr) packed = (*writer)->sign(privateKey);
  // finish() is called even after a failure so the writer closes its file; an earlier error wins
  // over finish's own.
  const Outcome finished = (*writer)->finish();
  if (packed) packed = finished;
  if (!packed) return Outcome(packed.kind(), "cannot pack " + folder + ": " + packed.detail());
  // The uncompressed archive and the compressed output are named in the argument vector.
  const Result<int> status = runTool({lzmaTool, "e", archive, compressed}, ToolIo::kQuiet);
  if (!status) return status.status();
  if (*status != 0) {
    return Outcome(ErrorKind::kToolFailed, "the LZMA tool " + lzmaTool + " failed on the archive of " + folder +
                                              " (status " + std::to_string(*status) + ")");
  }
  struct stat st {};
  // A zero status is not taken alone as proof: the output must be a non-empty plain file.
  if (::stat(compressed.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return Outcome(ErrorKind::kToolFailed, "the LZMA tool " + lzmaTool + " left no compressed archive of " + folder);
  }
  if (std::optional<std::string> beyond = beyondUnpackCap(folder, archive, compressed, unpack)) {
    // Embedded archives (refuseBeyondCap true) fail here; server archives only warn, since their
    // wrappers' limits are unknown.
    if (refuseBeyondCap) return Outcome(ErrorKind::kTooLarge, *beyond);
    std::fprintf(stderr, "pellomar-wrap: warning: %s (the defaults are assumed here)\n", beyond->c_str());
  }
  // The uncompressed archive is no longer needed; freeing its space early
  // matters for large trees. A failure here only delays its removal to the
  // scratch folder's end.
  ::unlink(archive.c_str());
  return compressed;
}

}  // namespace

// Checks run in a fixed order and the first problem is returned. Option pairs are checked first,
// before any file system access, then the folders, the LZMA tool and the splash. The output
// location comes last.
Outcome checkTailSources(const TailSources& s, const WrapperDescription& d) {
  const auto& fields = d.fields;
  // A tail field counts as set when its string is not empty.
  auto has = [&](TailField f) { return !fields[static_cast<std::size_t>(f)].empty(); };
  auto refuse = [](std::string why) { return Outcome(ErrorKind::kUnsupported, std::move(why)); };
  struct Pair {
    const std::string& folder;
    TailField version;
    const char* folderOption;
    const char* versionOption;
  };
  const Pair pairs[] = {
      {s.guFolder, TailField::kGuVersion, "--gu", "--gu-version"},
      {s.jreFolder, TailField::kJreVersion, "--jre", "--jre-version"},
      {s.appFolder, TailField::kAppVersion, "--app", "--app-version"},
  };
  for (const auto& p : pairs) {
    if (!p.folder.empty() && !has(p.version)) {
      return refuse(std::string(p.folderOption) + " needs " + p.versionOption +
                    ": the extractor reads the embedded folder only when its version is set");
    }
    if (p.folder.empty() && has(p.version)) {
      return refuse(std::string(p.versionOption) + " needs " + p.folderOption +
                    " DIR: with the version set the extractor reads an embedded folder the wrapper would not carry");
    }
  }
  // Without a GU nothing else may be given, and the LZMA tool is not checked, since such a wrapper
  // carries no entries.
  if (s.guFolder.empty()) {
    if (!s.jreFolder.empty() || !s.appFolder.empty()) {
      return refuse("--jre and --app need --gu: the extractor reads the tail's entries in a fixed order that starts "
                    "with the GU, and a wrapper without one reads no entries");
    }
    if (!s.splashPath.empty()) return refuse("--splash needs --gu: a wrapper without a GU reads no entries");
    return Outcome();
  }
  if (!s.jreFolder.empty() && !wrapperJreName(d)) {
    return refuse("--jre needs --param jre_name=NAME: the embedded JRE is installed under that name, which its "
                  "component entry names");
  }

  for (const auto& p : pairs) {
    if (p.folder.empty()) continue;
    if (Outcome folder = checkFolder(p.folder, p.folderOption); !folder) return folder;
  }
  // The detail is extended with the option that names the tool's path.
  if (Outcome tool = checkFile(s.lzmaToolPath, "the LZMA tool"); !tool) {
    return Outcome(tool.kind(), tool.detail() + " (give its path with --lzma32 PATH)");
  }
  if (::access(s.lzmaToolPath.c_str(), X_OK) != 0) {
    return Outcome(ErrorKind::kIo, "the LZMA tool " + s.lzmaToolPath + " is not executable");
  }
  if (!s.splashPath.empty()) {
    Outcome splash = checkFile(s.splashPath, "--splash");
    if (splash) splash = checkPng(s.splashPath);
    if (!splash) return splash;
  }

  // The wrapper and the intermediate files are written beside the output:
  // inside a folder being packed they would end up in its archive.
  std::size_t slash = s.outputPath.rfind('/');
  // "w.bin" gives ".", "/w.bin" gives "/", and "out/w.bin" gives "out", each resolved to its
  // canonical form.
  const std::string outputFolder =
      canonical(slash == std::string::npos ? "." : slash == 0 ? "/" : s.outputPath.substr(0, slash));
  for (const auto& p : pairs) {
    // Refused when the output's folder is the packed folder or lies below it; if either path
    // cannot be resolved, isInside is false and nothing is refused here.
    if (!p.folder.empty() && isInside(outputFolder, canonical(p.folder))) {
      return refuse("the output " + s.outputPath + " lies inside the folder of " + p.folderOption + " " + p.folder +
                    "; write it elsewhere");
    }
  }
  return Outcome();
}

std::optional<std::string> wrapperJreName(const WrapperDescription& d) {
  std::optional<std::string> name;
  for (const auto& [param, value] : d.params) {
    // The last jre_name within kMaxJreNameLength wins; a longer one is skipped, so an earlier
    // valid one stays: "a" then an over-long name gives "a".
    if (param == kJreNameParam && value.size() <= kMaxJreNameLength) name = value;
  }
  return name;
}

Result<ComponentIdentity> tailComponentIdentity(const WrapperDescription& d, TailComponent component) {
  const auto field = [&d](TailField f) { return d.fields[static_cast<std::size_t>(f)]; };
  switch (component) {
    case TailComponent::kGu:
      return ComponentIdentity{kGuComponentName, field(TailField::kGuVersion)};
    case TailComponent::kJre:
      if (std::optional<std::string> name = wrapperJreName(d)) {
        return ComponentIdentity{*name, field(TailField::kJreVersion)};
      }
      return Outcome(ErrorKind::kUnsupported, "the wrapper has no jre_name parameter to name its JRE");
    case TailComponent::kApp:
      return ComponentIdentity{field(TailField::kAppName), field(TailField::kAppVersion)};
  }
  // Reached only for a value outside the three enumerators.
  return Outcome(ErrorKind::kUnsupported, "no such component");
}

Outcome prepareTailEntries(const TailSources& s, const rsa_key* privateKey, const ScratchFolder& scratch,
                          WrapperDescription& d) {
  // A wrapper without a GU carries no tail entries, so description is left unchanged.
  if (s.guFolder.empty()) return Outcome();
  // The limits the extractor takes from this wrapper's parameters.
  RunLimits limits;
  // Starts from RunLimits defaults; the result of each applyLimitParam is discarded, so a
  // parameter it rejects leaves the default in place.
  for (const auto& [name, value] : d.params) static_cast<void>(applyLimitParam(limits, name, value));
  // Each archive is signed as the component and version its tail fields say
  // it installs as.
  auto pack = [&](const std::string& folder, Component component, TailComponent tail, const std::string& name,
                  const std::vector<ExtraArchiveFile>& extra) -> Result<std::string> {
    Result<ComponentIdentity> identity = tailComponentIdentity(d, tail);
    if (!identity) return identity.status();
    return packFolder(folder, component, *identity, name, privateKey, s.lzmaToolPath, s.links, scratch,
                      limits.unpack, true, extra);
  };
  // Packed in the order GU, JRE, application; the first failure stops the rest, and files already
  // packed stay in the scratch folder.
  Result<std::string> gu = pack(s.guFolder, Component::kGu, TailComponent::kGu, "gu", s.guExtra);
  if (!gu) return gu.status();
  std::string jre;
  if (!s.jreFolder.empty()) {
    Result<std::string> packed = pack(s.jreFolder, Component::kJre, TailComponent::kJre, "jre", {});
    if (!packed) return packed.status();
    jre = *packed;
  }
  std::string app;
  if (!s.appFolder.empty()) {
    Result<std::string> packed = pack(s.appFolder, Component::kApp, TailComponent::kApp, "app", s.appExtra);
    if (!packed) return packed.status();
    app = *packed;
  }

  // Each read the extractor makes, with what this wrapper carries there.
  for (const TailRead& read : kTailReads) {
    // The GU is always present at this point; the JRE and application reads depend on whether
    // those archives were made.
    if (!carriesRead(read, true, !jre.empty(), !app.empty())) continue;
    std::string source;
    // Only these five reads get a source; every other carried read, and a splash read with no
    // --splash, becomes a filler entry.
    if (read.number == kLzmaToolRead) source = s.lzmaToolPath;
    if (read.number == kSplashRead) source = s.splashPath;
    if (read.number == kFirstGuRead) source = *gu;
    if (read.number == kJreRead) source = jre;
    if (read.number == kFirstAppRead) source = app;
    d.tailEntries.push_back(source.empty() ? TailEntry::filler() : TailEntry{read.entryPath, kEntryFile, source});
  }
  return Outcome();
}

Result<std::string> packComponentArchive(const std::string& folder, TailComponent component,
                                         const ComponentIdentity& identity, const std::vector<ExtraArchiveFile>& extra,
                                         const rsa_key* privateKey, const std::string& lzmaTool, LinkHandling links,
                                         const ScratchFolder& scratch) {
  // Any component other than the GU or the JRE is packed as an application.
  Component kind = Component::kApp;
  const char* option = "--app";
  if (component == TailComponent::kGu) {
    kind = Component::kGu;
    option = "--gu";
  } else if (component == TailComponent::kJre) {
    kind = Component::kJre;
    option = "--jre";
  }
  if (Outcome checked = checkFolder(folder, option); !checked) return checked;
  // The scratch file is named after the option: "app", "gu", "jre".
  return packFolder(folder, kind, identity, option + 2, privateKey, lzmaTool, links, scratch, UnpackLimits{}, false,
                    extra);
}

Result<std::string> packJreArchive(const std::string& jreFolder, const ComponentIdentity& identity,
                                   const rsa_key* privateKey, const std::string& lzmaTool, LinkHandling links,
                                   const ScratchFolder& scratch) {
  if (Outcome folder = checkFolder(jreFolder, "--jre"); !folder) return folder;
  return packFolder(jreFolder, Component::kJre, identity, "jre", privateKey, lzmaTool, links, scratch, UnpackLimits{},
                    false, {});
}

}  // namespace pellomar
