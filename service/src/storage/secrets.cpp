/*
 * Turns kernel randomness and SHA-256 digests into lowercase hex. Ids and bearer secrets are both
 * a prefix plus random_hex() output of different lengths, and a failing generator or digest throws
 * rather than returning a partial value.
 */
#include "storage/secrets.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace tavrin::service {
namespace {

std::string to_hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  size_t filled = 0;
  while (filled < bytes) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from the filled offset.
    const ssize_t got = getrandom(buffer.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<size_t>(got);
  }
  return to_hex(buffer.data(), buffer.size());
}

std::string new_id(std::string_view prefix) {
  return std::string(prefix) + random_hex(8);
}

std::string new_secret(std::string_view prefix) {
  return std::string(prefix) + random_hex(32);
}

std::string sha256_hex(std::string_view text) {
  // The buffer fits the largest digest; size receives the real length, 32 bytes for SHA-256, which
  // gives 64 hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return to_hex(digest, size);
}

}  // namespace tavrin::service
