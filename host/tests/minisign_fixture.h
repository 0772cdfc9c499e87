// Keys and signatures made by the real minisign program at test time, so the verifier is checked
// against what the release tooling actually writes.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "temporary_folder.h"

namespace tavrin::host::testing {

inline std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

inline void runMinisign(std::vector<std::string> arguments) {
  auto run = runChildProcess({"/usr/bin/minisign", std::move(arguments), {}});
  if (!run || run.value().exitCode != 0 || run.value().terminatingSignal)
    throw std::runtime_error("minisign failed: " + (run ? run.value().standardError : run.error()));
}

// A password-less key pair in its own folder of `folder`.
class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& folder, const std::string& name)
      : publicFile_(folder / (name + ".pub")), secretFile_(folder / (name + ".key")) {
    runMinisign({"-G", "-W", "-f", "-p", publicFile_.string(), "-s", secretFile_.string()});
  }

  // The build setting form: Base64 of the public key file's text.
  std::string publicKeySetting() const { return base64(readBytes(publicFile_)); }

  // Signs `file` and answers the release document's form: Base64 of the signature file's text.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trustedComment = "timestamp:1765843200\tfile:update") const {
    const auto signatureFile = file.string() + ".minisig";
    std::vector<std::string> arguments{"-S",          "-s", secretFile_.string(), "-m", file.string(), "-x",
                                       signatureFile, "-t", trustedComment};
    if (legacy) arguments.insert(arguments.begin() + 1, "-l");
    runMinisign(arguments);
    return base64(readBytes(signatureFile));
  }

  const std::filesystem::path& publicFile() const { return publicFile_; }
  const std::filesystem::path& secretFile() const { return secretFile_; }

 private:
  std::filesystem::path publicFile_;
  std::filesystem::path secretFile_;
};

}  // namespace tavrin::host::testing
