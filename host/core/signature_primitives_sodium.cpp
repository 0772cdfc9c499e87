/*
 * Implements the signature primitives as thin calls into libsodium, turning its return codes into
 * false or nullopt. The hash state is set up in the constructor, fed by update and closed by
 * finish.
 */
#include <sodium.h>

#include "core/signature_primitives.h"

namespace tavrin::host::sodium_primitives {

bool ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> fromBase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, decoding may stop early at a foreign character and still succeed,
  // so the end must be the text's end. Null for the ignore set means no character is skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

bool verifyEd25519(const std::array<std::uint8_t, 64>& signature, const unsigned char* message,
                   std::size_t length, const std::array<std::uint8_t, 32>& publicKey) {
  return ready() && crypto_sign_verify_detached(signature.data(), message, length, publicKey.data()) == 0;
}

struct Blake2b512::State {
  crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  // No key, and 64 bytes of output: finish must ask for the same length.
  crypto_generichash_init(&state_->hash, nullptr, 0, 64);
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(const unsigned char* data, std::size_t length) {
  crypto_generichash_update(&state_->hash, data, length);
}

std::optional<std::array<std::uint8_t, 64>> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  if (crypto_generichash_final(&state_->hash, digest.data(), digest.size()) != 0) return std::nullopt;
  return digest;
}

}  // namespace tavrin::host::sodium_primitives
