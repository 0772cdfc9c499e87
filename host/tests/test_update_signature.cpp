/*
 * Checks minisign verification with signatures made during the test by two keys, the release key
 * and a second one that must not be accepted. Verification is reached in two ways, verifyMinisign
 * on bytes in memory and verifyMinisignFile on an open file. To damage a signature, withLine
 * decodes its text, replaces one line and encodes it again, so the rest stays genuine. Text that
 * cannot be read as a signature or key gives kInvalidMinisignEncoding, while a readable signature
 * that is refused gives kSignatureVerificationFailed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/update_signature.h"
#include "minisign_fixture.h"
#include "platform/update_file.h"

namespace tavrin::host {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::TemporaryFolder;

class UpdateSignature : public ::testing::Test {
 protected:
  // Must stay the first member: the keys and the file path are initialised from it, and members
  // are initialised in the order of their declaration.
  TemporaryFolder folder;
  MinisignKey release{folder.path(), "release"};
  MinisignKey other{folder.path(), "other"};
  std::filesystem::path file = folder.path() / "tavrin-0.4.0.tar.gz";
  // 18 + 100000 = 100018 bytes, which the size limit test further down relies on through
  // bytes.size().
  std::string bytes = std::string("an update archive\n") + std::string(100000, 'x');

  void SetUp() override { testing::writeBytes(file, bytes); }

  MinisignPublicKey releaseKey() const { return parseMinisignPublicKey(release.publicKeySetting()).value(); }

  // The default limit of 1 << 20 is 1048576 bytes, well above the 100018 of the test file, so it
  // does not get in the way of older-form signatures unless a test lowers it.
  Status verifyOpenFile(const std::string& signature, std::size_t maxWhole = 1 << 20) {
    auto open = UpdateFile::openForReading(file);
    if (!open) return Status::failure(open.error());
    return verifyMinisignFile(releaseKey(), signature, open.value(), maxWhole);
  }
};

std::string decoded(const std::string& setting) {
  // The size of the encoded text is room enough, since Base64 turns 4 characters into at most 3
  // bytes; length then says how much was written.
  std::vector<unsigned char> out(setting.size());
  std::size_t length = 0;
  sodium_base642bin(out.data(), out.size(), setting.data(), setting.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  return {reinterpret_cast<const char*>(out.data()), length};
}

// Splits without keeping the line breaks. A break at the very end adds no empty line: "a\nb\n"
// gives "a" and "b", which lets withLine put one break after each line again.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    // Without a further line break end is npos, and end - start is still large enough for substr
    // to take the rest of the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string lineOf(const std::string& signatureSetting, std::size_t index) {
  // at throws for a missing line, so a signature of an unexpected shape stops the test rather than
  // comparing nonsense.
  return linesOf(decoded(signatureSetting)).at(index);
}

// Replaces one line of the signature file's text (0-based) and encodes it again.
std::string withLine(const std::string& signatureSetting, std::size_t index, const std::string& line) {
  auto lines = linesOf(decoded(signatureSetting));
  lines.at(index) = line;
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return base64(text);
}

// The older form signs the file's bytes themselves, the newer one a BLAKE2b hash of them. Each
// form is tried both from memory and from the open file.
TEST_F(UpdateSignature, AcceptsBothFormsMinisignWrites) {
  for (bool legacy : {false, true}) {
    const std::string signature = release.sign(file, legacy);
    EXPECT_TRUE(verifyMinisign(releaseKey(), signature, bytes).ok()) << "legacy=" << legacy;
    EXPECT_TRUE(verifyOpenFile(signature).ok()) << "legacy=" << legacy;
  }
}

TEST_F(UpdateSignature, RefusesWhatWasNotSignedByTheReleaseKey) {
  const std::string prehashed = release.sign(file);
  const std::string legacy = release.sign(file, true);
  std::string tampered = bytes;
  tampered[5] ^= 1;
  struct Case {
    const char* name;
    std::string signature;
    std::string bytes;
  };
  const Case cases[] = {
      {"a changed byte", prehashed, tampered},
      {"a changed byte, older form", legacy, tampered},
      {"one byte more", prehashed, bytes + "!"},
      {"another key's signature", other.sign(file), bytes},
      {"a changed trusted comment",
       withLine(prehashed, 2, "trusted comment: timestamp:1765843200\tfile:other"), bytes},
      {"the global signature of another file's signature", withLine(prehashed, 3, lineOf(legacy, 3)), bytes},
  };
  for (const auto& c : cases) {
    auto verified = verifyMinisign(releaseKey(), c.signature, c.bytes);
    ASSERT_FALSE(verified.ok()) << c.name;
    EXPECT_EQ(verified.error(), kSignatureVerificationFailed) << c.name;
  }
}

TEST_F(UpdateSignature, ReadsTheOpenFileNotItsName) {
  const std::string signature = release.sign(file);
  auto opened = UpdateFile::openForReading(file);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Whatever later lies at the same name, the open file still reads the signed bytes.
  std::filesystem::remove(file);
  testing::writeBytes(file, "something else entirely");
  EXPECT_TRUE(verifyMinisignFile(releaseKey(), signature, opened.value(), 1 << 20).ok());

  // Opened after the swap, the same name leads to the new bytes and the signature no longer fits,
  // which shows that the success above came from the open file.
  auto swapped = UpdateFile::openForReading(file);
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  EXPECT_EQ(verifyMinisignFile(releaseKey(), signature, swapped.value(), 1 << 20).error(),
            kSignatureVerificationFailed);
}

TEST_F(UpdateSignature, RefusesAnOlderFormFileTooLargeToHoldWhole) {
  // The older form needs the whole file in memory, hence the limit. It is inclusive: 100017
  // refuses the 100018 bytes and 100018 accepts them. The refusal has the same error as a wrong
  // signature.
  EXPECT_EQ(verifyOpenFile(release.sign(file, true), bytes.size() - 1).error(), kSignatureVerificationFailed);
  EXPECT_TRUE(verifyOpenFile(release.sign(file, true), bytes.size()).ok());
}

TEST_F(UpdateSignature, MalformedSignaturesAreEncodingErrors) {
  const std::string good = release.sign(file);
  struct Case {
    const char* name;
    std::string signature;
  };
  // The unknown algorithm case decodes to 2 + 72 = 74 bytes, the proper length for algorithm, key
  // id and signature, so the two algorithm letters alone are at fault. The absurdly long text is
  // valid Base64, so its decoding alone would not reject it.
  const Case cases[] = {
      {"not Base64", "not base64 at all!"},
      {"empty", ""},
      {"Base64 of plain text", base64("hello\n")},
      {"a signature line that is not Base64", withLine(good, 1, "RWQ%%%%")},
      {"a signature line cut short", withLine(good, 1, "RWQBAgMEBQYHCA==")},
      {"an unknown algorithm", withLine(good, 1, base64("Xx" + std::string(72, 'a')))},
      {"no trusted comment line", withLine(good, 2, "comment: x")},
      {"a global signature cut short", withLine(good, 3, "AAAA")},
      {"absurdly long", std::string(100000, 'A')},
  };
  for (const auto& c : cases) {
    auto verified = verifyMinisign(releaseKey(), c.signature, bytes);
    ASSERT_FALSE(verified.ok()) << c.name;
    EXPECT_EQ(verified.error(), kInvalidMinisignEncoding) << c.name;
  }
}

TEST_F(UpdateSignature, PublicKeySettingMustBeAMinisignKeyFile) {
  EXPECT_TRUE(parseMinisignPublicKey(release.publicKeySetting()).ok());
  // 152 characters: the length a build setting has.
  EXPECT_EQ(release.publicKeySetting().size(), 152u);
  // The setting is the Base64 of the complete key file. The last entry is that file's plain text,
  // a likely mix-up, and must be refused as well.
  for (const std::string& setting :
       {std::string(""), std::string("%%%"), base64("untrusted comment: x\n"),
        base64("untrusted comment: x\nRWQ=\n"), testing::readBytes(release.publicFile())}) {
    auto parsed = parseMinisignPublicKey(setting);
    ASSERT_FALSE(parsed.ok()) << setting;
    EXPECT_EQ(parsed.error(), kInvalidMinisignEncoding);
  }
}

}  // namespace
}  // namespace tavrin::host
