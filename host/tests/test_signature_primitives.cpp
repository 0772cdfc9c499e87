// The Windows build verifies updates with libgcrypt, the Linux build with libsodium: both must accept
// and refuse exactly the same keys, messages and signatures, or a release could install on one system
// and not the other (or, worse, a tampered one could install on one of them).
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/signature_primitives.h"

namespace tavrin::host {
namespace {

namespace sodium = sodium_primitives;
namespace gcrypt = gcrypt_primitives;

using Signature = std::array<std::uint8_t, 64>;
using PublicKey = std::array<std::uint8_t, 32>;

// randombytes_buf must not be handed the null pointer of an empty buffer.
void fillRandom(void* data, std::size_t size) {
  // With size 0 the call is skipped and the caller's buffer stays as it is, which signRandom and
  // the digest test need for their empty messages.
  if (size > 0) randombytes_buf(data, size);
}

// One signing case. signRandom fills the four members so that they belong together, and the test
// then spoils one of them, so a refusal can be put down to that single change.
struct Signed {
  PublicKey key{};
  std::array<std::uint8_t, 64> secret{};
  std::vector<unsigned char> message;
  Signature signature{};
};

// The message length comes from the seeded generator, but the key pair and the message bytes come
// from libsodium's own random source. A failing case therefore cannot be replayed from the seed
// alone.
Signed signRandom(std::mt19937& random) {
  Signed s;
  crypto_sign_keypair(s.key.data(), s.secret.data());
  // The range includes 0, so empty messages are signed and verified as well. Lengths up to 300
  // also cross the 128-byte blocks of the SHA-512 inside Ed25519.
  s.message.resize(std::uniform_int_distribution<std::size_t>(0, 300)(random));
  fillRandom(s.message.data(), s.message.size());
  crypto_sign_detached(s.signature.data(), nullptr, s.message.data(), s.message.size(), s.secret.data());
  return s;
}

// Needs size > 0: with 0, size * 8 - 1 would wrap to a huge bound and the write would land outside
// the buffer. Bit 13, for example, is byte 1 with the mask 1 << 5.
void flipBit(std::uint8_t* bytes, std::size_t size, std::mt19937& random) {
  const std::size_t bit = std::uniform_int_distribution<std::size_t>(0, size * 8 - 1)(random);
  bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

// S + L: the same signature in a second, non-canonical form that must be refused.
void addGroupOrder(Signature& signature) {
  // Least significant byte first, the order in which Ed25519 stores S, so order[i] lines up with
  // signature[32 + i] and the carry runs towards higher indexes.
  static constexpr std::array<std::uint8_t, 32> order = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Byte addition with carry: 0xf0 + 0xed gives 0x1dd, so 0xdd is stored and 1 goes to the next
    // byte. The carry out of the last byte can be dropped, because a valid S is below L and the
    // sum of the two still fits in 32 bytes.
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

// Failure messages print these as numbers, counted from 0 for None to 7 for Truncated, so
// reordering them changes how a failure reads.
enum class Tamper { None, SignatureR, SignatureS, Message, Key, OtherKey, NonCanonicalS, Truncated };

TEST(SignaturePrimitives, LibgcryptAcceptsAndRefusesExactlyWhatLibsodiumDoes) {
  // sodium_init gives 1 when the library is already initialised, which is fine here; a negative
  // result alone is a failure.
  ASSERT_GE(sodium_init(), 0);
  ASSERT_TRUE(gcrypt::ready());
  std::mt19937 random(20261218);
  const std::vector<Tamper> tampers = {Tamper::None,          Tamper::SignatureR, Tamper::SignatureS,
                                       Tamper::Message,       Tamper::Key,        Tamper::OtherKey,
                                       Tamper::NonCanonicalS, Tamper::Truncated};
  int accepted = 0;
  for (int round = 0; round < 60; ++round) {
    for (Tamper tamper : tampers) {
      Signed s = signRandom(random);
      switch (tamper) {
        case Tamper::None:
          break;
        case Tamper::SignatureR:
          flipBit(s.signature.data(), 32, random);
          break;
        case Tamper::SignatureS:
          // The signature is R in bytes 0 to 31 and S in bytes 32 to 63. A flipped high bit can
          // also push S past the group order, so this case reaches the range check as well as the
          // equation.
          flipBit(s.signature.data() + 32, 32, random);
          break;
        case Tamper::Message:
          // An empty message has no bit to flip, and flipBit must not be called with size 0, so
          // the message grows by one byte instead.
          if (s.message.empty())
            s.message.push_back(0);
          else
            flipBit(s.message.data(), s.message.size(), random);
          break;
        case Tamper::Key:
          // The changed bytes may no longer encode a point on the curve, so a refusal can come
          // from reading the key as well as from the signature check. OtherKey covers the
          // well-formed key of a different pair.
          flipBit(s.key.data(), s.key.size(), random);
          break;
        case Tamper::OtherKey:
          s.key = signRandom(random).key;
          break;
        case Tamper::NonCanonicalS:
          addGroupOrder(s.signature);
          break;
        case Tamper::Truncated:
          if (!s.message.empty())
            s.message.pop_back();
          else
            s.message.push_back(1);
          break;
      }
      const bool bySodium = sodium::verifyEd25519(s.signature, s.message.data(), s.message.size(), s.key);
      const bool byGcrypt = gcrypt::verifyEd25519(s.signature, s.message.data(), s.message.size(), s.key);
      ASSERT_EQ(bySodium, byGcrypt) << "round " << round << ", tampering " << static_cast<int>(tamper);
      // Agreement alone would also hold if both libraries accepted everything. This pins the
      // shared answer: true for the untouched case, false for the seven damaged ones.
      ASSERT_EQ(bySodium, tamper == Tamper::None)
          << "round " << round << ", tampering " << static_cast<int>(tamper);
      accepted += byGcrypt;
    }
  }
  // One untouched case in each of 60 rounds.
  EXPECT_EQ(accepted, 60);
}

TEST(SignaturePrimitives, Blake2b512DigestsAgreeAcrossPiecesAndLengths) {
  std::mt19937 random(7);
  // BLAKE2b works on 128-byte blocks, so 127, 128 and 129 end just before, on and just after a
  // block boundary. With 0 the piece loop does not run, and finish must still give the digest of
  // empty input.
  for (std::size_t length : {0, 1, 63, 64, 65, 127, 128, 129, 1000, 70000}) {
    std::vector<unsigned char> data(length);
    fillRandom(data.data(), data.size());
    sodium::Blake2b512 bySodium;
    bySodium.update(data.data(), data.size());
    gcrypt::Blake2b512 byGcrypt;
    // In uneven pieces, as the file reader hands them over.
    for (std::size_t at = 0; at < length;) {
      // The piece is at least 1 byte, so the loop advances, and at most what is left, so it cannot
      // read past the end. The other hasher gets the data in one call, which makes equal digests
      // show that splitting does not matter.
      const std::size_t piece =
          std::min(length - at, std::uniform_int_distribution<std::size_t>(1, 200)(random));
      byGcrypt.update(data.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(bySodium.finish(), byGcrypt.finish()) << length << " bytes";
  }
}

TEST(SignaturePrimitives, Base64DecodersAgreeOnValidAndDamagedText) {
  std::mt19937 random(11);
  // Besides the standard characters this holds padding, a space, a line break and the URL-safe
  // pair, the characters on which decoders tend to differ.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n-_";
  int valid = 0;
  for (int round = 0; round < 2000; ++round) {
    // Lengths from 0 to 20 cover the three padding cases: 3 bytes need no '=', 2 need one and 1
    // needs two.
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 20)(random), '\0');
    fillRandom(bytes.data(), bytes.size());
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminating zero, which must not become part of the
    // text. For empty input the length is 1, so there is a character to remove here too.
    text.pop_back();
    // Every other round damaged: a character replaced, dropped or added.
    if (round % 2 == 1 && !text.empty()) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
      const char c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
      // Odd rounds leave 1, 3 or 5 here, so the default branch is the case of 5: insertion.
      switch (round % 6) {
        case 1:
          text[at] = c;
          break;
        case 3:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, c);
          break;
      }
    }
    const auto bySodium = sodium::fromBase64(text);
    ASSERT_EQ(bySodium, gcrypt::fromBase64(text)) << '"' << text << '"';
    // Damage can leave valid text, for instance when a character is replaced by itself. Odd rounds
    // therefore require no more than the same answer from both decoders, while even rounds must
    // give the original bytes back.
    if (round % 2 == 0) {
      ASSERT_EQ(bySodium, bytes);
      ++valid;
    }
  }
  EXPECT_EQ(valid, 1000);
}

}  // namespace
}  // namespace tavrin::host
