// Authenticated encryption (AES-256-GCM) of the secrets users hand the service, such as provider and
// connector keys, under a key kept in the data folder so the database alone does not reveal them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::service {

class SealedBox {
 public:
  // The key of `data_dir`'s key file, created (owner-only) on first use; a fresh key that lives as long as
  // the process for an in-memory store (":memory:").
  static SealedBox for_data_dir(const std::string& data_dir);
  // key: 32 raw bytes.
  explicit SealedBox(std::string key);

  // "v1:" followed by the hex of a random nonce, the ciphertext and the tag.
  std::string seal(std::string_view plain) const;
  // Nothing when the text was not sealed under this key or was altered.
  std::optional<std::string> open(std::string_view sealed) const;

 private:
  std::string key_;
};

}  // namespace tavrin::service
