/*
 * Implements the signature primitives on libgcrypt, with strict Base64 decoding written by hand.
 * Library setup runs once through ready, which both verification and the hash constructor call
 * first. Failures come back as false or nullopt: a hash whose handle could not be opened ignores
 * its input and yields no digest.
 */
#include <gcrypt.h>

#include <climits>

#include "core/signature_primitives.h"

namespace tavrin::host::gcrypt_primitives {
namespace {

struct SexpDeleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

// The group order L of Ed25519, little-endian: a signature's S must be below it, as libsodium
// requires, so a signature cannot be rewritten into a second valid one by adding L.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Compares from the most significant byte down, since the numbers are little-endian; the first
// difference decides. A top byte of 0x0f is below L's 0x10 and passes, 0x11 fails.
bool isCanonicalScalar(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;  // equal to L
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool ready() {
  static const bool ready = [] {
    // This call also initialises libgcrypt, so it has to come before the control calls. The static
    // makes the setup run once, even with several threads.
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    // Only public values pass through here: no secure memory is needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

std::optional<std::string> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view digits = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(digits.size() * 3 / 4);
  unsigned accumulator = 0;
  int bits = 0;
  for (char c : digits) {
    const int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // Older bits may shift out at the top, because just the low bits still waiting are read.
    // "TWE=" holds 19, 22 and 4: after two digits 12 bits give 'M' and leave 4, after the third 10
    // bits give 'a' and leave 2.
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xff));
    }
  }
  // The bits left over must be zero padding, and the '=' count must match them exactly.
  if ((accumulator & ((1u << bits) - 1u)) != 0) return std::nullopt;
  // Two bits left means one '=', four means two, and none means no padding.
  if (static_cast<std::size_t>(bits / 2) != padding) return std::nullopt;
  return out;
}

bool verifyEd25519(const std::array<std::uint8_t, 64>& signature, const unsigned char* message,
                   std::size_t length, const std::array<std::uint8_t, 32>& publicKey) {
  // The %b format takes its length as an int, hence the INT_MAX limit. S is the second half of the
  // signature.
  if (!ready() || length > INT_MAX || !isCanonicalScalar(signature.data() + 32)) return false;
  gcry_sexp_t key = nullptr;
  gcry_sexp_t sig = nullptr;
  gcry_sexp_t data = nullptr;
  const bool built = gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                                     32, publicKey.data()) == 0 &&
                     gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                                     32, signature.data() + 32) == 0 &&
                     gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                                     static_cast<int>(length), message) == 0;
  // Ownership is taken before the result is looked at, so expressions already built are released
  // even when a later build failed.
  const Sexp ownKey(key), ownSig(sig), ownData(data);
  return built && gcry_pk_verify(sig, data, key) == 0;
}

struct Blake2b512::State {
  gcry_md_hd_t hash = nullptr;
  ~State() { gcry_md_close(hash); }
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  if (ready() && gcry_md_open(&state_->hash, GCRY_MD_BLAKE2B_512, 0) != 0) state_->hash = nullptr;
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(const unsigned char* data, std::size_t length) {
  if (state_->hash) gcry_md_write(state_->hash, data, length);
}

std::optional<std::array<std::uint8_t, 64>> Blake2b512::finish() {
  if (!state_->hash) return std::nullopt;
  // Reading finalises the hash, and the buffer belongs to the handle, so the digest is copied out.
  const unsigned char* digest = gcry_md_read(state_->hash, GCRY_MD_BLAKE2B_512);
  if (!digest) return std::nullopt;
  std::array<std::uint8_t, 64> out{};
  std::copy(digest, digest + out.size(), out.begin());
  return out;
}

}  // namespace tavrin::host::gcrypt_primitives
