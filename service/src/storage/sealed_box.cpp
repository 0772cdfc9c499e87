/*
 * Encrypts texts into printable strings and back under one 32-byte key. The key is read from a
 * file in the data folder, which is made on first use, or drawn fresh for an in-memory store.
 * Sealing joins nonce, ciphertext and tag as hex behind a version mark; opening cuts the same
 * layout apart and yields text only if the tag verifies. Failures while loading the key or sealing
 * throw, while a text that cannot be opened gives an empty optional.
 */
#include "storage/sealed_box.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "storage/secrets.h"

namespace tavrin::service {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr std::string_view kVersion = "v1:";

// Odd length, uppercase digits and other characters give an empty string, which open() rejects by
// its length. Example: "1f" gives 1 * 16 + 15 = 31, one byte.
std::string from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return {};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up would shift as a negative number
    // and index outside kDigits.
    const auto u = static_cast<unsigned char>(c);
    out.push_back(kDigits[u >> 4]);
    out.push_back(kDigits[u & 0x0f]);
  }
  return out;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Writes a new key with owner-only permissions; an existing file is left as it is.
void create_key_file(const std::filesystem::path& path) {
  const std::string key = from_hex(random_hex(kKeyBytes));
  // O_EXCL makes the open fail if the file exists, so a key already in use is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // another process made it first; read theirs
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  // A truncated file would be rejected as damaged on each later start, so it is removed.
  if (!written) {
    std::filesystem::remove(path);
    throw std::runtime_error("cannot write the key file in the data folder");
  }
}

}  // namespace

SealedBox SealedBox::for_data_dir(const std::string& data_dir) {
  if (data_dir == ":memory:") return SealedBox(from_hex(random_hex(kKeyBytes)));
  const auto path = std::filesystem::path(data_dir) / "secrets.key";
  if (!std::filesystem::exists(path)) create_key_file(path);
  // The key is taken from disk even right after creating it, because another process may have won
  // the creation.
  std::ifstream file(path, std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(file)), {});
  // A new key here would leave everything sealed under the old one unreadable, so a wrong length
  // stops the load.
  if (key.size() != kKeyBytes) throw std::runtime_error("the key file in the data folder is damaged");
  return SealedBox(std::move(key));
}

SealedBox::SealedBox(std::string key) : key_(std::move(key)) {
  if (key_.size() != kKeyBytes) throw std::invalid_argument("a sealing key has 32 bytes");
}

std::string SealedBox::seal(std::string_view plain) const {
  // GCM must not use a nonce twice under one key, so each call draws its own.
  const std::string nonce = from_hex(random_hex(kNonceBytes));
  std::string out(plain.size(), '\0');
  std::string tag(kTagBytes, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  // GCM ciphertext is as long as the plaintext, and the final call adds no bytes. The tag can be
  // read only after that call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key_), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), data, &length, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), data + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1) {
    throw std::runtime_error("sealing failed");
  }
  // Example: a 3-byte text gives 3 + 2 * (12 + 3 + 16) = 65 characters.
  return std::string(kVersion) + to_hex(nonce) + to_hex(out) + to_hex(tag);
}

std::optional<std::string> SealedBox::open(std::string_view sealed) const {
  if (!sealed.starts_with(kVersion)) return std::nullopt;
  const std::string raw = from_hex(sealed.substr(kVersion.size()));
  // Bad hex arrives here as an empty string. Exactly 28 bytes is valid: that is an empty text,
  // sealed.
  if (raw.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::string_view all(raw);
  const auto nonce = all.substr(0, kNonceBytes);
  const auto cipher = all.substr(kNonceBytes, all.size() - kNonceBytes - kTagBytes);
  std::string tag(all.substr(all.size() - kTagBytes));
  std::string out(cipher.size(), '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  // The tag must be set before the final call, which checks it. Until then out holds unverified
  // text, so a failure discards it.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key_), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), data, &length, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), data + length, &length) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tavrin::service
