// The shipped extractor asks the desktop for glibc alone at start (libc, and
// libdl and libpthread, where glibc before 2.34 keeps dlopen and
// pthread_create: compat/glibc_floor.c), and for
// libX11, libpng and libcurl only when it opens a display, decodes a splash
// picture or starts a download: libtomcrypt, libtommath and the C++ run time
// are linked into it (liblzma is in lzma32). Checked on the extractor the wrappers are built with
// (PELLOMAR_E2E_STUB, when set, names the 32-bit one).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace pellomar::e2e {
namespace {

// Little-endian fields of an ELF file held in memory.
std::uint64_t field(const std::string& b, std::size_t at, std::size_t size) {
  std::uint64_t v = 0;
  if (at + size > b.size()) return 0;
  for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// The DT_NEEDED names of a little-endian ELF program (32- or 64-bit): the
// libraries it asks for itself, where ldd also lists theirs.
std::vector<std::string> neededLibraries(const std::string& b) {
  std::vector<std::string> names;
  if (b.size() < 64 || b.compare(0, 4, "\x7f" "ELF") != 0 || b[5] != 1) return names;
  const bool is64 = b[4] == 2;
  const std::size_t word = is64 ? 8 : 4;
  const std::uint64_t shoff = field(b, is64 ? 0x28u : 0x20u, word);
  const std::uint64_t shentsize = field(b, is64 ? 0x3au : 0x2eu, 2);
  const std::uint64_t shnum = field(b, is64 ? 0x3cu : 0x30u, 2);
  auto section = [&](std::uint64_t i, std::uint64_t& type, std::uint64_t& offset, std::uint64_t& size,
                     std::uint64_t& link) {
    const std::size_t at = static_cast<std::size_t>(shoff + i * shentsize);
    type = field(b, at + 4, 4);
    offset = field(b, at + (is64 ? 0x18u : 0x10u), word);
    size = field(b, at + (is64 ? 0x20u : 0x14u), word);
    link = field(b, at + (is64 ? 0x28u : 0x18u), 4);
  };
  for (std::uint64_t i = 0; i < shnum; ++i) {
    std::uint64_t type, offset, size, link;
    section(i, type, offset, size, link);
    if (type != 6) continue;  // SHT_DYNAMIC
    std::uint64_t strType, strOffset, strSize, strLink;
    section(link, strType, strOffset, strSize, strLink);
    for (std::uint64_t at = offset; at + 2 * word <= offset + size; at += 2 * word) {
      const std::uint64_t tag = field(b, static_cast<std::size_t>(at), word);
      if (tag == 0) break;  // DT_NULL
      if (tag != 1) continue;  // DT_NEEDED
      const std::uint64_t name = field(b, static_cast<std::size_t>(at + word), word);
      if (name >= strSize) continue;
      const std::size_t start = static_cast<std::size_t>(strOffset + name);
      names.push_back(b.substr(start, b.find('\0', start) - start));
    }
  }
  return names;
}

TEST(StubDependencies, OnlyGlibcIsLinkedTheRestIsLoadedByItsSoname) {
#ifdef PELLOMAR_SANITIZED_BUILD
  GTEST_SKIP() << "sanitizer builds link their run time and libstdc++ dynamically";
#endif
  const std::string stub = extractorPath();
  SCOPED_TRACE(stub);
  const std::string image = readFile(stub);
  ASSERT_FALSE(image.empty()) << "no extractor at " << stub;

  // What the extractor itself asks for.
  const std::vector<std::string> needed = neededLibraries(image);
  ASSERT_FALSE(needed.empty()) << "no dynamic section in " << stub;
  for (const std::string& lib : needed) {
    const bool allowed = lib == "libc.so.6" || lib == "libdl.so.2" || lib == "libpthread.so.0" ||
                         lib.rfind("ld-linux", 0) == 0;
    EXPECT_TRUE(allowed) << lib << " is asked for by the extractor";
  }

  // Everything that gets loaded, as ldd shows it.
  const std::string ldd = test::findOnPath("ldd");
  if (ldd.empty()) GTEST_SKIP() << "ldd is not installed: the list of loaded libraries cannot be shown";
  ProcessResult r = runProcess({ldd, stub});
  const std::string launcher = std::getenv("PELLOMAR_E2E_LAUNCHER") ? std::getenv("PELLOMAR_E2E_LAUNCHER") : "";
  if (r.status != 0 && !launcher.empty() && image[4] == 1) {
    // A kernel that cannot start 32-bit programs: the loader lists them
    // under the launcher instead.
    r = runProcess({launcher, "/lib/ld-linux.so.2", "--list", stub});
  }
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& list = r.output;
  std::printf("ldd %s:\n%s", stub.c_str(), list.c_str());

  for (const char* lib : {"libtomcrypt", "libtommath", "libpng", "liblzma", "libstdc++", "libgcc_s"}) {
    EXPECT_FALSE(contains(list, lib)) << lib << " is loaded:\n" << list;
  }
  // zlib is in the extractor; libcurl on the desktop brings its own libz.so.1,
  // so zlib is only checked among the extractor's own requests.
  for (const std::string& lib : needed) EXPECT_NE(lib.rfind("libz.", 0), 0u) << lib;
  // libX11, libpng and libcurl are the desktop's: loaded by their sonames
  // when a display is opened (splash/xlib_library.h), the first picture is
  // decoded (splash/png_library.h) or the first download starts
  // (download/curl_library.h), which ldd cannot show.
  for (const char* soname : {"libX11.so.6", "libpng16.so.16", "libcurl.so.4"}) {
    EXPECT_FALSE(contains(list, std::string(soname) + " =>")) << list;
    EXPECT_TRUE(contains(image, std::string(soname) + '\0')) << soname;
  }
  EXPECT_TRUE(contains(list, "libc.so.6 =>")) << list;
  EXPECT_FALSE(contains(list, "not found")) << list;
}

}  // namespace
}  // namespace pellomar::e2e
