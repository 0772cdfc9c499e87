// Minisign keys and signatures made in the test itself with libgcrypt (the Windows build has no
// minisign program to call): the public key file and the signature file in the exact text the
// release tooling writes, both Base64-encoded as the build setting and the release document carry
// them. The Linux suite checks the same verifier against signatures of the real minisign program.
#pragma once

#include <gcrypt.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/signature_primitives.h"

namespace tavrin::host::testing {

inline std::string base64(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += digits[(group >> 18) & 63];
    out += digits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[group & 63] : '=';
  }
  return out;
}

class MinisignSigner {
 public:
  explicit MinisignSigner(std::uint8_t idByte) {
    if (!gcrypt_primitives::ready()) throw std::runtime_error("libgcrypt did not start");
    keyId_.fill(idByte);
    gcry_sexp_t parameters = nullptr;
    if (gcry_sexp_build(&parameters, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0 ||
        gcry_pk_genkey(&pair_, parameters) != 0)
      throw std::runtime_error("no key pair");
    gcry_sexp_release(parameters);
    secret_ = gcry_sexp_find_token(pair_, "private-key", 0);
    publicKey_ = token(pair_, "public-key", "q");
  }
  ~MinisignSigner() {
    gcry_sexp_release(secret_);
    gcry_sexp_release(pair_);
  }
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  std::string publicKeySetting() const {
    const std::string line = base64("Ed" + id() + publicKey_);
    return base64("untrusted comment: minisign public key\n" + line + "\n");
  }

  // The prehashed form minisign writes by default: Ed25519 over the BLAKE2b-512 digest of the file,
  // then over that signature followed by the trusted comment.
  std::string sign(std::string_view file, std::string_view trustedComment) const {
    gcrypt_primitives::Blake2b512 hash;
    hash.update(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    const auto digest = hash.finish().value();
    const std::string signature = ed25519(std::string(digest.begin(), digest.end()));
    const std::string global = ed25519(signature + std::string(trustedComment));
    return base64("untrusted comment: signature from the test\n" + base64("ED" + id() + signature) +
                  "\ntrusted comment: " + std::string(trustedComment) + "\n" + base64(global) + "\n");
  }

 private:
  std::string id() const { return std::string(keyId_.begin(), keyId_.end()); }

  static std::string token(gcry_sexp_t from, const char* outer, const char* inner) {
    gcry_sexp_t list = gcry_sexp_find_token(from, outer, 0);
    gcry_sexp_t value = list ? gcry_sexp_find_token(list, inner, 0) : nullptr;
    std::size_t length = 0;
    const char* data = value ? gcry_sexp_nth_data(value, 1, &length) : nullptr;
    std::string out = data ? std::string(data, length) : std::string();
    gcry_sexp_release(value);
    gcry_sexp_release(list);
    if (out.size() != 32) throw std::runtime_error(std::string("unexpected ") + inner + " length");
    return out;
  }

  std::string ed25519(const std::string& message) const {
    gcry_sexp_t data = nullptr;
    gcry_sexp_t result = nullptr;
    if (gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0 ||
        gcry_pk_sign(&result, data, secret_) != 0)
      throw std::runtime_error("signing failed");
    gcry_sexp_release(data);
    std::string signature = token(result, "eddsa", "r") + token(result, "eddsa", "s");
    gcry_sexp_release(result);
    return signature;
  }

  std::array<std::uint8_t, 8> keyId_{};
  gcry_sexp_t pair_ = nullptr;
  gcry_sexp_t secret_ = nullptr;
  std::string publicKey_;
};

}  // namespace tavrin::host::testing
