// Checks a download against the build's minisign public key before anything of it is installed.
// Both minisign signature forms are understood: "ED" (Ed25519 over the BLAKE2b-512 digest of the
// file, what minisign writes by default) and the older "Ed" (Ed25519 over the file itself). The
// trusted comment is covered by the global signature, so it cannot be altered either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/result.h"
#include "platform/update_file.h"

namespace tavrin::host {

inline constexpr const char* kInvalidMinisignEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kSignatureVerificationFailed = "The signature verification failed";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// The build setting: the Base64 encoding of a minisign public key file's text (a comment line and
// the key line).
Result<MinisignPublicKey> parseMinisignPublicKey(std::string_view setting);

// The signature's envelope alone, before any byte of the download: the key id must be the build
// key's and the global signature must hold, so the trusted comment it answers is the release
// tooling's own words about the download (its version and platform).
Result<std::string> signedTrustedComment(const MinisignPublicKey& key, std::string_view signature);

// `signature` is the Base64 encoding of the signature file's text, as the release document gives it.
Status verifyMinisign(const MinisignPublicKey& key, std::string_view signature, std::string_view bytes);

// Verifies the bytes of an open file from its start, reading it through the open file so that what
// is checked is exactly what the caller goes on to install. The older form signs the whole file and
// needs it in memory: a file above `maxWholeBytes` is refused in that form.
Status verifyMinisignFile(const MinisignPublicKey& key, std::string_view signature, const UpdateFile& file,
                          std::size_t maxWholeBytes);

}  // namespace tavrin::host
