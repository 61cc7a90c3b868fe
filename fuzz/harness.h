// What the fuzz targets share: a private scratch folder, inputs written to
// files for the readers that open a path, and the fixed test key that signs
// the archive seeds. The readers return every refusal, so a failure result is
// simply an expected outcome of a fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/signature.h"
#include "data/version_carrier.h"

namespace pellomar::fuzz {

// A folder of this process's own, made on first use below /dev/shm when it
// can be written (inputs are written to disk on every run) or $TMPDIR, and
// removed at exit.
const std::string& scratchFolder();

// scratchFolder()/name.
std::string scratchPath(const std::string& name);

// Replaces `path` with exactly these bytes. A file that cannot be written is a
// fault of the fuzzing set-up: it aborts.
void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size);

// Makes an empty folder at `path`, removing whatever was there.
void freshFolder(const std::string& path);

// Removes `path` and everything below it (links are removed, not followed).
void removeTree(const std::string& path);

// The fuzzing test key: an RSA key pair of kTestKeyBits, generated at start-up
// from a fixed seed, so that every process (the fuzz targets and the seed
// maker) derives the same pair and the seeds it signs verify. Not a secret,
// never written to the repository.
inline constexpr int kTestKeyBits = 2048;
// The key pair (private, so the seed maker can sign with it).
const rsa_key* testPrivateKey();
// Its public half as the extractor sees it: exported as DER and imported with
// loadDEREncodedPublicKey, like the key of a wrapper's tail.
const rsa_key* testPublicKey();
// That DER as hex text, the form a wrapper's tail carries.
const std::string& testPublicKeyHex();

// The component and version the archive seeds name in their component entry,
// and the targets expect: a seed signed with the test key passes the whole
// check, so the fuzzer starts beyond it.
ComponentIdentity testComponent();

// Bytes of a string and back.
std::vector<std::uint8_t> bytesOf(const std::string& text);

}  // namespace pellomar::fuzz
