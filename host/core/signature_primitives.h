// The three primitives the update's signature check stands on: strict Base64, unkeyed BLAKE2b-512
// and Ed25519 verification. The Linux build takes them from libsodium; the Windows toolchain has no
// libsodium, so that build takes them from libgcrypt, which Debian ships built for mingw-w64. The
// Linux test build compiles both and checks that they agree on random keys, messages and tampered
// signatures, so a difference between the two cannot go unnoticed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::host {

#define TAVRIN_SIGNATURE_PRIMITIVES                                                               \
  /* False when the library could not be set up; every check then fails. */                       \
  bool ready();                                                                                   \
  /* Standard alphabet with its padding, nothing else; nullopt for any other text. */             \
  std::optional<std::string> fromBase64(std::string_view text);                                   \
  bool verifyEd25519(const std::array<std::uint8_t, 64>& signature, const unsigned char* message, \
                     std::size_t length, const std::array<std::uint8_t, 32>& publicKey);          \
  class Blake2b512 {                                                                              \
   public:                                                                                        \
    Blake2b512();                                                                                 \
    ~Blake2b512();                                                                                \
    Blake2b512(const Blake2b512&) = delete;                                                       \
    Blake2b512& operator=(const Blake2b512&) = delete;                                            \
    void update(const unsigned char* data, std::size_t length);                                   \
    /* Nullopt when the library failed; the hash cannot be used after this. */                    \
    std::optional<std::array<std::uint8_t, 64>> finish();                                         \
                                                                                                  \
   private:                                                                                       \
    struct State;                                                                                 \
    std::unique_ptr<State> state_;                                                                \
  };

namespace sodium_primitives {
TAVRIN_SIGNATURE_PRIMITIVES
}
namespace gcrypt_primitives {
TAVRIN_SIGNATURE_PRIMITIVES
}

#undef TAVRIN_SIGNATURE_PRIMITIVES

#ifdef _WIN32
namespace signature_primitives = gcrypt_primitives;
#else
namespace signature_primitives = sodium_primitives;
#endif

}  // namespace tavrin::host
