// Random identifiers and tokens from the kernel's generator, and the digests under which tokens are stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::service {

// bytes random bytes as lowercase hex (2 * bytes characters).
std::string random_hex(size_t bytes);

// prefix followed by 16 random hex digits; for ids, which are not secrets.
std::string new_id(std::string_view prefix);

// A bearer secret: prefix followed by 256 random bits as hex.
std::string new_secret(std::string_view prefix);

// Lowercase hex SHA-256 of text: the only form in which secrets are stored.
std::string sha256_hex(std::string_view text);

}  // namespace tavrin::service
