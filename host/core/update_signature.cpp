/*
 * Decodes minisign keys and signatures and checks them over bytes in memory or over an open file.
 * Each public check first asks the primitives whether they are ready, then parses the signature.
 * The algorithm letters then decide what the message is: the content itself or its BLAKE2b-512
 * digest. Success needs two Ed25519 signatures to hold, one over the message and one over the
 * first signature joined with the trusted comment. signedTrustedComment checks only the second, so
 * its success says nothing about the download's bytes.
 */
#include "core/update_signature.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/signature_primitives.h"

namespace tavrin::host {
namespace {

namespace primitives = signature_primitives;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kPublicKeyBytes = 32;

// Far above any real signature or key file; refuses absurd inputs before any decoding.
constexpr std::size_t kMaxEncodedLength = 8192;
constexpr std::size_t kMaxTrustedCommentLength = 1024;
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// Ends in a space that belongs to the prefix, so the comment kept for the global signature starts
// right after it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// A decoded signature file. `bytes` signs the content or its digest, as `prehashed` tells;
// `globalSignature` signs `bytes` followed by `trustedComment`.
struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, kSignatureBytes> bytes{};
  std::string trustedComment;
  std::array<std::uint8_t, kSignatureBytes> globalSignature{};
};

// Trailing line ends and spaces are dropped before the length is judged, so a setting read from a
// file with a final newline still decodes. Text that is empty after this is refused.
std::optional<std::string> fromBase64(std::string_view text, std::size_t maxLength) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  if (text.empty() || text.size() > maxLength) return std::nullopt;
  return primitives::fromBase64(text);
}

// Lines without their "\n" or "\r\n".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes and checks nothing: `from` must hold at least N. The callers compare the
// decoded size first.
template <std::size_t N>
void copyInto(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

std::optional<Signature> parseSignature(std::string_view setting) {
  auto text = fromBase64(setting, kMaxEncodedLength);
  if (!text) return std::nullopt;
  auto lines = linesOf(*text);
  // The lines must come in this order: untrusted comment, signature, trusted comment, global
  // signature. Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::nullopt;
  auto signature = fromBase64(lines[1], kMaxEncodedLength);
  auto global = fromBase64(lines[3], kMaxEncodedLength);
  // Two algorithm letters, eight bytes of key id and 64 of signature make 74 bytes. The exact size
  // is what makes the substr and copyInto calls below valid.
  if (!signature || signature->size() != 2 + 8 + kSignatureBytes || !global ||
      global->size() != kSignatureBytes)
    return std::nullopt;
  Signature parsed;
  // The two forms differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm == "ED") {
    parsed.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::nullopt;
  }
  copyInto(parsed.keyId, std::string_view(*signature).substr(2, 8));
  copyInto(parsed.bytes, std::string_view(*signature).substr(10));
  parsed.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (parsed.trustedComment.size() > kMaxTrustedCommentLength) return std::nullopt;
  copyInto(parsed.globalSignature, *global);
  return parsed;
}

// Everything but the file itself: the key id, and the global signature over the signature and the
// trusted comment.
Status checkEnvelope(const MinisignPublicKey& key, const Signature& signature) {
  // A signature made with another key stops here, before the costlier verification, and gets the
  // same message as one that does not hold.
  if (signature.keyId != key.keyId) return Status::failure(kSignatureVerificationFailed);
  // The signed text is the 64 raw signature bytes followed directly by the comment, with no
  // separator: a comment of 30 bytes gives 94. Neither can then be exchanged without breaking the
  // global signature.
  std::string signed_(reinterpret_cast<const char*>(signature.bytes.data()), signature.bytes.size());
  signed_ += signature.trustedComment;
  if (!primitives::verifyEd25519(signature.globalSignature,
                                 reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size(),
                                 key.key))
    return Status::failure(kSignatureVerificationFailed);
  return succeeded();
}

// `message` is whatever the first signature covers: the content for "Ed", the digest for "ED". The
// envelope is checked as well, so a good message under an altered comment still fails.
Status checkMessage(const MinisignPublicKey& key, const Signature& signature, const unsigned char* message,
                    std::size_t length) {
  if (!primitives::verifyEd25519(signature.bytes, message, length, key.key))
    return Status::failure(kSignatureVerificationFailed);
  return checkEnvelope(key, signature);
}

// Reads the whole file from offset 0 in pieces, handing each to `consume`; false on a read error.
template <typename Consume>
bool readFile(const UpdateFile& file, Consume consume) {
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t offset = 0;
  for (;;) {
    // A read may return fewer bytes than the buffer holds, so the offset moves by what arrived.
    // Zero bytes mean the end of the file.
    const std::optional<std::size_t> got = file.readAt(offset, buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) return true;
    // A consumer that stops early looks the same to the caller as a read error: both give false.
    if (!consume(buffer.data(), *got)) return false;
    offset += *got;
  }
}

}  // namespace

// The second line must decode to 42 bytes: "Ed", eight bytes of key id and 32 of key. The key
// carries "Ed" for both signature forms; "ED" occurs only in signatures.
Result<MinisignPublicKey> parseMinisignPublicKey(std::string_view setting) {
  using R = Result<MinisignPublicKey>;
  auto text = fromBase64(setting, kMaxEncodedLength);
  if (!text) return R::failure(kInvalidMinisignEncoding);
  auto lines = linesOf(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return R::failure(kInvalidMinisignEncoding);
  auto key = fromBase64(lines[1], kMaxEncodedLength);
  if (!key || key->size() != 2 + 8 + kPublicKeyBytes || key->substr(0, 2) != "Ed")
    return R::failure(kInvalidMinisignEncoding);
  MinisignPublicKey parsed;
  copyInto(parsed.keyId, std::string_view(*key).substr(2, 8));
  copyInto(parsed.key, std::string_view(*key).substr(10));
  return success(std::move(parsed));
}

Result<std::string> signedTrustedComment(const MinisignPublicKey& key, std::string_view signatureSetting) {
  using R = Result<std::string>;
  if (!primitives::ready()) return R::failure(kSignatureVerificationFailed);
  auto signature = parseSignature(signatureSetting);
  if (!signature) return R::failure(kInvalidMinisignEncoding);
  // The comment is handed out only after the global signature holds, so callers never see words
  // that the key did not sign.
  if (auto envelope = checkEnvelope(key, *signature); !envelope) return R::failure(envelope.error());
  return success(std::move(signature->trustedComment));
}

Status verifyMinisign(const MinisignPublicKey& key, std::string_view signatureSetting,
                      std::string_view bytes) {
  if (!primitives::ready()) return Status::failure(kSignatureVerificationFailed);
  auto signature = parseSignature(signatureSetting);
  if (!signature) return Status::failure(kInvalidMinisignEncoding);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The older form signs the content directly, so no digest is computed and the bytes go to the
  // check as they are.
  if (!signature->prehashed) return checkMessage(key, *signature, data, bytes.size());
  primitives::Blake2b512 hash;
  hash.update(data, bytes.size());
  auto digest = hash.finish();
  if (!digest) return Status::failure(kSignatureVerificationFailed);
  return checkMessage(key, *signature, digest->data(), digest->size());
}

Status verifyMinisignFile(const MinisignPublicKey& key, std::string_view signatureSetting,
                          const UpdateFile& file, std::size_t maxWholeBytes) {
  if (!primitives::ready()) return Status::failure(kSignatureVerificationFailed);
  auto signature = parseSignature(signatureSetting);
  if (!signature) return Status::failure(kInvalidMinisignEncoding);
  // Ed25519 takes its message in one piece here, so the older form has to collect the whole file
  // first.
  if (!signature->prehashed) {
    std::vector<unsigned char> whole;
    const bool read = readFile(file, [&](const unsigned char* piece, std::size_t length) {
      // Tested before the piece is added, so `whole` never grows beyond the limit. A file of
      // exactly `maxWholeBytes` still passes.
      if (whole.size() + length > maxWholeBytes) return false;
      whole.insert(whole.end(), piece, piece + length);
      return true;
    });
    if (!read) return Status::failure(kSignatureVerificationFailed);
    return checkMessage(key, *signature, whole.data(), whole.size());
  }
  // The digest is built piece by piece, so memory stays at one 64 KiB buffer whatever the file's
  // size, and `maxWholeBytes` does not apply.
  primitives::Blake2b512 hash;
  const bool read = readFile(file, [&](const unsigned char* piece, std::size_t length) {
    hash.update(piece, length);
    return true;
  });
  // A partial read must end here, since the digest so far would cover only the beginning of the
  // file.
  if (!read) return Status::failure(kSignatureVerificationFailed);
  auto digest = hash.finish();
  if (!digest) return Status::failure(kSignatureVerificationFailed);
  return checkMessage(key, *signature, digest->data(), digest->size());
}

}  // namespace tavrin::host
