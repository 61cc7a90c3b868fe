// pellomar-fuzz-seeds: writes the generated seeds of the fuzz targets that
// need our own writers or the fuzzing test key (fuzz/make-corpora.sh runs it).
//
//   pellomar-fuzz-seeds archives ARCHIVE_DIR ENTRY_DIR
//       archive files, unsigned and signed with the test key, for fuzz_archive,
//       and tail-like entry sequences with nested archives for
//       fuzz_archive_entry
//   pellomar-fuzz-seeds manifests MANIFEST_DIR
//       update server manifests signed with the test key (serials and
//       expiry times on both sides of what fuzz_manifest judges by), and the
//       data of their component entries, for fuzz_manifest
//   pellomar-fuzz-seeds sections WRAPPER OUTPUT
//       the Params section and the Tail header of a wrapper, in file order,
//       without the extractor's image and the tail's entries, for
//       fuzz_wrapper_sections
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/archive_writer.h"
#include "data/byte_stream.h"
#include "data/manifest.h"
#include "data/markers.h"
#include "data/wrapper_layout.h"
#include "data/wrapper_sections.h"
#include "fuzz/harness.h"

namespace {

using pellomar::ArchiveWriter;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// One entry of a seed archive.
struct Entry {
  std::string path;
  std::string data;  // empty: a folder
  long type = 0;
};

// Writes `entries` as an archive at `path` after the component entry naming
// the test component, signed with the test key when `sign` is set. False
// (after a message) when the writer refuses.
bool writeArchive(const std::string& path, const std::vector<Entry>& entries, bool sign) {
  pellomar::Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(path);
  if (!writer) {
    std::fprintf(stderr, "pellomar-fuzz-seeds: %s\n", writer.status().detail().c_str());
    return false;
  }
  ArchiveWriter& w = **writer;
  pellomar::Outcome written = w.addVersionCarrier({pellomar::fuzz::testComponent(), {}});
  for (const Entry& e : entries) {
    if (written) written = e.data.empty() ? w.addFolder(e.path) : w.addData(e.path, e.data, e.type);
  }
  if (written && sign) written = w.sign(pellomar::fuzz::testPrivateKey());
  if (written) written = w.finish();
  if (!written) std::fprintf(stderr, "pellomar-fuzz-seeds: %s: %s\n", path.c_str(), written.detail().c_str());
  return written.ok();
}

// Each archive once as written and once with one byte more, since the
// targets pick their key by the input's length; bytes after a signature block
// are outside what it signs.
bool writeBothLengths(const std::string& folder, const std::string& name, const std::vector<Entry>& entries,
                      bool sign) {
  const std::string path = folder + "/" + name;
  if (!writeArchive(path, entries, sign)) return false;
  return writeAll(path + "+1", readAll(path) + '\n');
}

int makeArchives(const std::string& archiveDir, const std::string& entryDir) {
  const std::string binary("\x00\x01\x02\xff\xfe" "binary" "\x00", 12);
  const std::vector<Entry> tree = {
      {"lib", "", 0},
      {"lib/a.txt", "alpha\n", 0},
      {"lib/deeper", "", 0},
      {"lib/deeper/b.bin", binary, 0},
      {"c.txt", std::string(300, 'c'), 0},
      {"d.dat", "type seven\n", 7},
  };
  const std::vector<Entry> packed = {{"lib", "", 0}, {"lib/rt.jar", "not really packed", 2}};
  const std::vector<Entry> compressed = {{"data.l2", "not really compressed", 0}};
  bool ok = writeBothLengths(archiveDir, "unsigned-tree.p2", tree, false) &&
            writeBothLengths(archiveDir, "signed-tree.p2", tree, true) &&
            writeBothLengths(archiveDir, "signed-packed.p2", packed, true) &&
            writeBothLengths(archiveDir, "signed-empty.p2", {}, true) &&
            writeBothLengths(archiveDir, "unsigned-compressed.p2", compressed, false);
  if (!ok) return 1;

  // Tail-like entry sequences: files, a folder, an LZMA entry and archive
  // files that are extracted in turn, signed and not.
  const std::string signedInner = readAll(archiveDir + "/signed-tree.p2");
  const std::string unsignedInner = readAll(archiveDir + "/unsigned-tree.p2");
  const std::vector<Entry> tail = {
      {"lzma32", "#!/bin/sh\nexit 1\n", 0},
      {"gu.p2", signedInner, 0},
      {"jre", "", 0},
      {"jre.p2", unsignedInner, 0},
      {"app.p2.l2", "not really compressed", 0},
  };
  ok = writeBothLengths(entryDir, "tail-entries", tail, false) &&
       writeBothLengths(entryDir, "tail-entries-signed", tail, true) &&
       writeBothLengths(entryDir, "tree-entries", tree, true) &&
       writeBothLengths(entryDir, "packed-entries", packed, false);
  return ok ? 0 : 1;
}

int makeManifests(const std::string& folder) {
  pellomar::Manifest m;
  m.published = 1799990000;
  const std::string sha(64, 'a');
  m.app = pellomar::ManifestComponent{"DemoApp", "2", sha + ".p2.l2", sha, 4096};
  struct Seed {
    const char* name;
    std::uint64_t serial;
    std::int64_t expires;
    bool everything;  // updater, JRE and a next key too
  };
  // fuzz_manifest judges at 1800000000 with the highest serial 5.
  const Seed seeds[] = {
      {"app", 7, 1900000000, false},
      {"everything", 5, 1800000000, true},
      {"expired", 9, 1799999999, false},
      {"replayed", 4, 1900000000, true},
  };
  for (const Seed& seed : seeds) {
    pellomar::Manifest seedManifest = m;
    seedManifest.serial = seed.serial;
    seedManifest.expires = seed.expires;
    if (seed.everything) {
      const std::string gu(64, 'b'), jre(64, 'c');
      seedManifest.gu = pellomar::ManifestComponent{"Pellomar", "10203", gu + ".p2.l2", gu, 99};
      seedManifest.jre = pellomar::ManifestComponent{"jre17", "17", jre + ".p2.l2", jre, 50000000};
      seedManifest.nextKeyHex = pellomar::fuzz::testPublicKeyHex();
    }
    const std::string path = folder + "/" + seed.name;
    if (pellomar::Outcome written = pellomar::writeManifestFile(path, seedManifest, pellomar::fuzz::testPrivateKey());
        !written) {
      std::fprintf(stderr, "pellomar-fuzz-seeds: %s: %s\n", path.c_str(), written.detail().c_str());
      return 1;
    }
    // The pairs alone, for the decoding of a component entry's data.
    const pellomar::Result<pellomar::VersionCarrier> carrier = pellomar::manifestCarrier(seedManifest);
    const pellomar::Result<std::string> data =
        carrier ? pellomar::encodeVersionCarrier(*carrier) : pellomar::Result<std::string>(carrier.status());
    if (!data || !writeAll(path + "-pairs", *data)) return 1;
  }
  return 0;
}

int makeSections(const std::string& wrapperPath, const std::string& outputPath) {
  const std::string bytes = readAll(wrapperPath);
  auto streamOf = [&bytes] {
    return pellomar::ByteStream::fromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  };
  // Where each section begins and its fields end, read with the extractor's
  // readers.
  auto paramsStream = streamOf();
  auto tailStream = streamOf();
  pellomar::Result<pellomar::ParamsSection> paramsRead = pellomar::readParamsSection(*paramsStream, nullptr);
  pellomar::Result<std::uint64_t> tailAt = pellomar::findTailSection(*tailStream, nullptr);
  if (!paramsRead || !tailAt || !pellomar::readStaticFields(*tailStream)) {
    std::fprintf(stderr, "pellomar-fuzz-seeds: %s lacks a section marker\n", wrapperPath.c_str());
    return 1;
  }

  struct Range {
    std::int64_t begin, end;
  };
  Range params{static_cast<std::int64_t>(paramsRead->markerOffset), static_cast<std::int64_t>(paramsStream->tell())};
  Range tail{static_cast<std::int64_t>(*tailAt - pellomar::kTailMarkerLength),
             static_cast<std::int64_t>(tailStream->tell())};
  if (tail.begin < params.begin) std::swap(params, tail);
  std::string out;
  for (const Range& r : {params, tail}) {
    out += bytes.substr(static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end - r.begin));
  }
  return writeAll(outputPath, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "archives" && argc == 4) return makeArchives(argv[2], argv[3]);
  if (command == "sections" && argc == 4) return makeSections(argv[2], argv[3]);
  if (command == "manifests" && argc == 3) return makeManifests(argv[2]);
  std::fprintf(stderr,
               "Usage: pellomar-fuzz-seeds archives ARCHIVE_DIR ENTRY_DIR\n"
               "       pellomar-fuzz-seeds sections WRAPPER OUTPUT\n"
               "       pellomar-fuzz-seeds manifests MANIFEST_DIR\n");
  return 2;
}
