// lzma32: the small LZMA tool every wrapper carries as the first entry of its tail.
//
//   lzma32 d INPUT OUTPUT                     decompress an LZMA-alone (.l2) file
//   lzma32 d --max-output=BYTES INPUT OUTPUT  the same, refusing output beyond BYTES
//   lzma32 e INPUT OUTPUT                     compress a file into an LZMA-alone file
//
// The extractor writes this tool to disk, runs it on each .l2 file and trusts two things only: the exit status
// and the presence of OUTPUT. So the result is written to OUTPUT + ".tmp-lzma32" in the same folder and renamed
// onto OUTPUT only after the whole stream has been converted and the file closed without error. On any failure
// the temporary file is removed and so is an OUTPUT left from an earlier run: a failed run leaves no OUTPUT at
// all, never an old or half-written one that could pass for the result. OUTPUT must be absent, a regular file
// or a symbolic link, and neither OUTPUT nor the temporary name may be the INPUT; any other run is refused
// before anything is touched.
//
// Exit status: 0 success; 1 any failure, with one line "lzma32: PATH: CLASS: detail" on stderr where CLASS is
// truncated, corrupt, unsupported, too large, out of memory or I/O error; 2 wrong usage; 3 the output would
// exceed --max-output (with the line "lzma32: INPUT: too large: ..."), which is not written past BYTES.
//
// The extractor passes --max-output to every decompression: a small stream made to expand (gigabytes of zeros
// from a few hundred kilobytes) is stopped once BYTES are out, before the archive it claims to be is even
// looked at. An lzma32 older than the option refuses the five arguments as wrong usage (status 2), so that a
// cap is never silently ignored.
//
// The tool streams through two fixed 64 KiB buffers, so its own memory does not grow with the file size; the
// decoder's dictionary is bounded by kDecoderMemLimit.
//
// Decompression requires the stream's end: input that stops before it is "truncated". Bytes after the end of
// the stream are refused as "corrupt" rather than ignored, because an LZMA-alone file carries no checksum and
// an exact end is the best evidence that the file is whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <lzma.h>

#include "data/lzma_tool.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = pellomar::kLzmaToolWrongUsage;
constexpr int kExitTooLarge = pellomar::kLzmaToolOutputTooLarge;

constexpr std::size_t kBufferSize = 64 * 1024;
// Far above what any preset needs (preset 9: 65 MiB), low enough that a damaged header cannot make the
// decoder claim the machine's memory.
constexpr std::uint64_t kDecoderMemLimit = std::uint64_t{1} << 30;
// Preset 6: an 8 MiB dictionary, about 9 MiB for the decoder on the user's machine.
constexpr std::uint32_t kEncoderPreset = 6;
constexpr char kTempSuffix[] = ".tmp-lzma32";
constexpr std::size_t kMaxPath = 4096;
// No limit: what a run without --max-output may write.
constexpr std::uint64_t kUnlimited = UINT64_MAX;

constexpr const char* kUsage =
    "Usage: lzma32 d [--max-output=BYTES] INPUT OUTPUT   decompress an LZMA-alone file\n"
    "       lzma32 e INPUT OUTPUT                        compress INPUT into an LZMA-alone file\n"
    "OUTPUT is replaced only when the whole file was converted; after a failure\n"
    "it does not exist. --max-output=BYTES stops and fails as soon as the output\n"
    "would exceed BYTES (1 to 18446744073709551615).\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage, 3 output beyond BYTES.\n";

unsigned char gInBuffer[kBufferSize];
unsigned char gOutBuffer[kBufferSize];

enum class Mode { kDecompress, kCompress };

// How a conversion ended.
enum class Ending { kDone, kFailed, kTooLarge };

void report(const char* path, const char* what) { std::fprintf(stderr, "lzma32: %s: %s\n", path, what); }

void reportErrno(const char* path, const char* action, int err) {
  std::fprintf(stderr, "lzma32: %s: I/O error: %s: %s\n", path, action, std::strerror(err));
}

// Owns a file descriptor; close() reports the error of the final close, the destructor is for failure paths.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Returns 0 or the errno of close(2); the descriptor is released either way.
  [[nodiscard]] int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Ends the coder on every path out of convert().
class ScopedStream {
 public:
  ScopedStream() = default;
  ScopedStream(const ScopedStream&) = delete;
  ScopedStream& operator=(const ScopedStream&) = delete;
  ~ScopedStream() { lzma_end(&strm_); }
  lzma_stream* get() { return &strm_; }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

// Reads up to `size` bytes; *got is 0 only at end of file. Logs and returns false on a read error.
[[nodiscard]] bool readSome(int fd, const char* path, unsigned char* buffer, std::size_t size, std::size_t* got) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      reportErrno(path, "cannot read", errno);
      return false;
    }
  }
}

// Writes all `size` bytes, resuming after short writes. Logs and returns false on a write error.
[[nodiscard]] bool writeAll(int fd, const char* path, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      reportErrno(path, "cannot write", errno);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The reason for a coder status, phrased with its class of failure.
const char* describeCoderError(lzma_ret ret, Mode mode) {
  switch (ret) {
    case LZMA_BUF_ERROR:
      return mode == Mode::kDecompress ? "truncated: the compressed stream ends early"
                                       : "internal error: the encoder made no progress";
    case LZMA_DATA_ERROR:
      return "corrupt: invalid compressed data";
    case LZMA_FORMAT_ERROR:
      return "unsupported: not an LZMA-alone stream (bad header)";
    case LZMA_OPTIONS_ERROR:
      return "unsupported: compression options not supported";
    case LZMA_MEMLIMIT_ERROR:
      return "too large: the dictionary needs more than 1 GiB of memory";
    case LZMA_MEM_ERROR:
      return "out of memory";
    default:
      return "internal error: unexpected coder status";
  }
}

[[nodiscard]] lzma_ret startCoder(Mode mode, lzma_stream* strm) {
  if (mode == Mode::kDecompress) return lzma_alone_decoder(strm, kDecoderMemLimit);
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, kEncoderPreset)) return LZMA_OPTIONS_ERROR;
  // The encoder writes the size as unknown and closes the stream with an end marker, so the decoder can tell
  // a complete stream from a cut one.
  return lzma_alone_encoder(strm, &options);
}

// Streams all of inFd through the coder into outFd, writing at most maxOutput bytes. Logs the first failure
// (against the input path for coder errors and for output beyond maxOutput, against the path that failed for
// I/O) and returns how it ended.
[[nodiscard]] Ending convert(Mode mode, int inFd, const char* inPath, int outFd, const char* outPath,
                             std::uint64_t maxOutput) {
  ScopedStream stream;
  lzma_stream* strm = stream.get();
  lzma_ret ret = startCoder(mode, strm);
  if (ret != LZMA_OK) {
    report(inPath, describeCoderError(ret, mode));
    return Ending::kFailed;
  }
  std::uint64_t written = 0;

  lzma_action action = LZMA_RUN;
  strm->next_out = gOutBuffer;
  strm->avail_out = sizeof gOutBuffer;
  for (;;) {
    if (strm->avail_in == 0 && action == LZMA_RUN) {
      std::size_t got = 0;
      if (!readSome(inFd, inPath, gInBuffer, sizeof gInBuffer, &got)) return Ending::kFailed;
      strm->next_in = gInBuffer;
      strm->avail_in = got;
      // From here on the coder has all the input it will get: a decoder without its end marker now stops
      // with LZMA_BUF_ERROR instead of waiting for more.
      if (got == 0) action = LZMA_FINISH;
    }

    ret = lzma_code(strm, action);

    if (strm->avail_out == 0 || ret == LZMA_STREAM_END) {
      const std::size_t size = sizeof gOutBuffer - strm->avail_out;
      // Checked before the write: nothing beyond the cap ever reaches the disk.
      if (size > maxOutput - written) {
        std::fprintf(stderr, "lzma32: %s: too large: the output would exceed %llu bytes\n", inPath,
                     static_cast<unsigned long long>(maxOutput));
        return Ending::kTooLarge;
      }
      if (!writeAll(outFd, outPath, gOutBuffer, size)) return Ending::kFailed;
      written += size;
      strm->next_out = gOutBuffer;
      strm->avail_out = sizeof gOutBuffer;
    }
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) {
      report(inPath, describeCoderError(ret, mode));
      return Ending::kFailed;
    }
  }

  if (mode == Mode::kDecompress) {
    std::size_t more = strm->avail_in;
    if (more == 0 && action == LZMA_RUN &&
        !readSome(inFd, inPath, gInBuffer, sizeof gInBuffer, &more)) {
      return Ending::kFailed;
    }
    if (more != 0) {
      report(inPath, "corrupt: data after the end of the compressed stream");
      return Ending::kFailed;
    }
  }
  return Ending::kDone;
}

[[nodiscard]] bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes a path whose absence is the goal. Its result is not checked: the failure that brought us here has
// been reported, a path that is already gone is fine, and one we cannot remove (a folder, say) cannot pass for
// a converted file.
void removeQuietly(const char* path) { ::unlink(path); }

// Converts inPath into tempPath, then renames it onto outPath. Returns how it ended, after logging a failure;
// the caller cleans up.
[[nodiscard]] Ending convertFile(Mode mode, const char* inPath, const char* outPath, const char* tempPath,
                                 std::uint64_t maxOutput) {
  ScopedFd in(::open(inPath, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    reportErrno(inPath, "cannot open", errno);
    return Ending::kFailed;
  }

  // A stale temporary file from an interrupted run is replaced; O_EXCL below then makes sure we write a file
  // of our own and do not follow a link planted under that name.
  if (::unlink(tempPath) != 0 && errno != ENOENT) {
    reportErrno(tempPath, "cannot remove stale temporary file", errno);
    return Ending::kFailed;
  }
  ScopedFd out(::open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.valid()) {
    reportErrno(outPath, "cannot create", errno);
    return Ending::kFailed;
  }

  if (Ending converted = convert(mode, in.get(), inPath, out.get(), outPath, maxOutput);
      converted != Ending::kDone) {
    return converted;
  }

  if (int err = out.close(); err != 0) {
    reportErrno(outPath, "cannot close", err);
    return Ending::kFailed;
  }
  if (::rename(tempPath, outPath) != 0) {
    reportErrno(outPath, "cannot rename the temporary file onto it", errno);
    return Ending::kFailed;
  }
  return Ending::kDone;
}

// Refuses, before anything is touched, a run whose rename or cleanup would destroy something that is not ours
// to replace: an OUTPUT that is a folder, device, pipe or socket (as root, replacing or removing /dev/null is
// possible), or an OUTPUT or temporary name that is the INPUT file itself. A symbolic link as OUTPUT is
// replaced by the file, its target left alone.
[[nodiscard]] bool targetsAreSafe(const char* inPath, const char* outPath, const char* tempPath) {
  struct stat outStat;
  bool outExists = ::lstat(outPath, &outStat) == 0;
  if (outExists && !S_ISREG(outStat.st_mode) && !S_ISLNK(outStat.st_mode)) {
    report(outPath, "I/O error: exists and is not a regular file");
    return false;
  }
  struct stat inStat;
  if (::stat(inPath, &inStat) != 0) return true;  // the open in convertFile() reports it
  struct stat tempStat;
  if ((outExists && sameFile(inStat, outStat)) ||
      (::lstat(tempPath, &tempStat) == 0 && sameFile(inStat, tempStat))) {
    report(inPath, "I/O error: the output would overwrite the input");
    return false;
  }
  return true;
}

int run(Mode mode, const char* inPath, const char* outPath, std::uint64_t maxOutput) {
  // The temporary name is OUTPUT plus a suffix, so it lies in OUTPUT's folder and the rename stays atomic.
  char tempPath[kMaxPath];
  std::size_t outLen = std::strlen(outPath);
  if (outLen > sizeof tempPath - sizeof kTempSuffix) {
    report(outPath, "I/O error: path too long");
    return kExitFailure;
  }
  std::memcpy(tempPath, outPath, outLen);
  std::memcpy(tempPath + outLen, kTempSuffix, sizeof kTempSuffix);

  if (!targetsAreSafe(inPath, outPath, tempPath)) return kExitFailure;

  const Ending ending = convertFile(mode, inPath, outPath, tempPath, maxOutput);
  if (ending != Ending::kDone) {
    removeQuietly(tempPath);
    removeQuietly(outPath);
    return ending == Ending::kTooLarge ? kExitTooLarge : kExitFailure;
  }
  return kExitOk;
}

// The BYTES of "--max-output=BYTES": decimal digits only, 1 to UINT64_MAX. False for anything else.
[[nodiscard]] bool parseMaxOutput(const char* arg, std::uint64_t* value) {
  const std::size_t prefix = sizeof pellomar::kLzmaMaxOutputOption - 1;
  if (std::strncmp(arg, pellomar::kLzmaMaxOutputOption, prefix) != 0) return false;
  const char* digits = arg + prefix;
  if (*digits == '\0') return false;
  std::uint64_t number = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (number == 0) return false;
  *value = number;
  return true;
}

int usageError() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  // The cap comes right after "d"; compressing takes none.
  std::uint64_t maxOutput = kUnlimited;
  const bool capped = argc == 5 && std::strcmp(argv[1], "d") == 0;
  if (capped && !parseMaxOutput(argv[2], &maxOutput)) return usageError();
  if (argc != (capped ? 5 : 4)) return usageError();
  const char* inPath = argv[argc - 2];
  const char* outPath = argv[argc - 1];
  if (inPath[0] == '\0' || outPath[0] == '\0') return usageError();

  Mode mode;
  if (std::strcmp(argv[1], "d") == 0) {
    mode = Mode::kDecompress;
  } else if (std::strcmp(argv[1], "e") == 0) {
    mode = Mode::kCompress;
  } else {
    return usageError();
  }
  return run(mode, inPath, outPath, maxOutput);
}
