/*
 * Feeds release documents as plain strings to decideUpdate and checks which download it picks or
 * which error it gives; no server is involved. The table goes through decide, which flattens the
 * nested result into two strings, so one pair of comparisons covers a chosen download, no update
 * and a refusal. The other tests look at the remaining fields of an offer and at two helpers,
 * rfc3339Problem for dates and isPermittedManifestAddress for addresses.
 */
#include <gtest/gtest.h>

#include <string>

#include "case_table.h"
#include "core/update_manifest.h"

namespace tavrin::host {
namespace {

using testing::PrintTo;

// The platform name, then the installer kinds in order of preference. A kind is joined to the name
// with a hyphen to form the key looked up under "platforms", here linux-x86_64-archive, and the
// plain name is the fallback.
const UpdateTarget kLinux{"linux-x86_64", {"archive"}};
// The order matters: nsis is tried before msi, and both before plain windows-x86_64.
const UpdateTarget kWindows{"windows-x86_64", {"nsis", "msi"}};

// Both strings empty means a valid document with nothing newer to install. At most one of the two
// is filled.
struct Outcome {
  std::string error;  // empty when an update (or none) was decided
  std::string url;    // the chosen download; empty for "no update"
};

// The table relies on the default running version, so 0.4.0 counts as newer, 0.3.9 as current and
// 0.3.8 as older.
Outcome decide(const std::string& body, const UpdateTarget& target, const char* running = "0.3.9") {
  auto decided = decideUpdate(body, running, target);
  if (!decided) return {decided.error(), {}};
  // A successful result can still hold no update, so the inner optional is tested before its entry
  // is read.
  return {{}, decided.value() ? decided.value()->entry.url : std::string()};
}

// The name also becomes part of the test's name, so two cases must still differ after their
// punctuation and spaces have been replaced by underscores.
struct ManifestCase {
  const char* name;
  std::string body;
  UpdateTarget target;
  Outcome expected;
};

// Builds one platform's object. The url goes in unescaped, so it must not contain a quote or a
// backslash. The signature is a fixed text, as deciding does not verify it.
std::string entry(const std::string& url) {
  return R"({"url": ")" + url + R"(", "signature": "c2ln"})";
}

class UpdateManifestTable : public ::testing::TestWithParam<ManifestCase> {};

// Both fields are compared in each case, so a refusal that still named a download would fail, as
// would a chosen download that came with an error.
TEST_P(UpdateManifestTable, Decides) {
  const auto& c = GetParam();
  const Outcome got = decide(c.body, c.target);
  EXPECT_EQ(got.error, c.expected.error);
  EXPECT_EQ(got.url, c.expected.url);
}

// The Windows case with three entries lists them as plain, msi, nsis, the reverse of the
// preference, so a choice by document order would fail. A platform entry lacking its signature
// makes the whole document invalid, while a missing top-level url or signature has an error of its
// own. The date 2026-02-29 is well formed but 2026 is not a leap year, hence "day out of range".
INSTANTIATE_TEST_SUITE_P(
    Documents, UpdateManifestTable,
    ::testing::Values(
        ManifestCase{
            "newer with the plain platform",
            R"({"version": "0.4.0", "platforms": {"linux-x86_64": )" + entry("https://d/l.tgz") + "}}",
            kLinux,
            {"", "https://d/l.tgz"}},
        ManifestCase{"the installer-kind entry beats the plain one",
                     R"({"version": "0.4.0", "platforms": {"linux-x86_64": )" + entry("https://d/plain") +
                         R"(, "linux-x86_64-archive": )" + entry("https://d/archive") + "}}",
                     kLinux,
                     {"", "https://d/archive"}},
        ManifestCase{"windows takes nsis before msi before plain",
                     R"({"version": "0.4.0", "platforms": {"windows-x86_64": )" + entry("https://d/plain") +
                         R"(, "windows-x86_64-msi": )" + entry("https://d/msi") +
                         R"(, "windows-x86_64-nsis": )" + entry("https://d/nsis") + "}}",
                     kWindows,
                     {"", "https://d/nsis"}},
        ManifestCase{"windows takes msi when there is no nsis",
                     R"({"version": "0.4.0", "platforms": {"windows-x86_64": )" + entry("https://d/plain") +
                         R"(, "windows-x86_64-msi": )" + entry("https://d/msi") + "}}",
                     kWindows,
                     {"", "https://d/msi"}},
        ManifestCase{"another platform's entry is not ours",
                     R"({"version": "0.4.0", "platforms": {"windows-x86_64": )" + entry("https://d/w") + "}}",
                     kLinux,
                     {"The release JSON offers no download for linux-x86_64", ""}},
        ManifestCase{"name stands in for version",
                     R"({"name": "0.4.0", "platforms": {"linux-x86_64": )" + entry("https://d/l") + "}}",
                     kLinux,
                     {"", "https://d/l"}},
        ManifestCase{"the same version is current",
                     R"({"version": "0.3.9", "platforms": {"linux-x86_64": )" + entry("https://d/l") + "}}",
                     kLinux,
                     {"", ""}},
        ManifestCase{"an older version is current",
                     R"({"version": "0.3.8", "url": "https://d/l", "signature": "s"})",
                     kLinux,
                     {"", ""}},
        ManifestCase{"top-level url and signature without platforms",
                     R"({"version": "0.4.0", "url": "https://d/top", "signature": "c2ln"})",
                     kLinux,
                     {"", "https://d/top"}},
        ManifestCase{"no platforms and no url",
                     R"({"version": "0.4.0", "signature": "c2ln"})",
                     kLinux,
                     {kMissingUrl, ""}},
        ManifestCase{"no platforms and no signature",
                     R"({"version": "0.4.0", "url": "https://d/top"})",
                     kLinux,
                     {kMissingSignature, ""}},
        ManifestCase{"a valid pub_date",
                     R"({"version": "0.4.0", "pub_date": "2026-12-01T10:20:30.5+01:00", )"
                     R"("url": "https://d/top", "signature": "c2ln"})",
                     kLinux,
                     {"", "https://d/top"}},
        ManifestCase{"a pub_date that is not RFC 3339",
                     R"({"version": "0.4.0", "pub_date": "2026-12-01 10:20", "url": "u", "signature": "s"})",
                     kLinux,
                     {"invalid value for `pub_date`: expected a time after the date", ""}},
        ManifestCase{
            "a pub_date on a day that does not exist",
            R"({"version": "0.4.0", "pub_date": "2026-02-29T10:20:30Z", "url": "u", "signature": "s"})",
            kLinux,
            {"invalid value for `pub_date`: day out of range", ""}},
        ManifestCase{"not JSON", "<html>", kLinux, {kInvalidReleaseJson, ""}},
        ManifestCase{"no version", R"({"url": "u", "signature": "s"})", kLinux, {kInvalidReleaseJson, ""}},
        ManifestCase{"a version that is not semantic",
                     R"({"version": "4", "url": "u", "signature": "s"})",
                     kLinux,
                     {kInvalidReleaseJson, ""}},
        ManifestCase{"a platform entry without a signature",
                     R"({"version": "0.4.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
                     kLinux,
                     {kInvalidReleaseJson, ""}},
        ManifestCase{"notes that are not text",
                     R"({"version": "0.4.0", "notes": 3, "url": "u", "signature": "s"})",
                     kLinux,
                     {kInvalidReleaseJson, ""}}),
    [](const auto& info) {
      std::string name;
      // GoogleTest allows just letters, digits and underscores in these names, so "not JSON"
      // becomes "not_JSON". The cast is needed because isalnum is undefined for negative char
      // values.
      for (char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// currentVersion must be the running version passed in, as the document does not mention it.
TEST(UpdateManifest, CarriesNotesAndVersionsIntoTheOffer) {
  auto decided = decideUpdate(
      R"({"version": "0.4.0", "notes": "Faster start", "url": "u", "signature": "s"})", "0.3.9", kLinux);
  ASSERT_TRUE(decided.ok());
  ASSERT_TRUE(decided.value().has_value());
  EXPECT_EQ(decided.value()->version, "0.4.0");
  EXPECT_EQ(decided.value()->currentVersion, "0.3.9");
  EXPECT_EQ(decided.value()->notes, "Faster start");
}

// rfc3339Problem answers with a description of what is wrong, so nullopt means the date is well
// formed.
TEST(UpdateManifest, Rfc3339Dates) {
  // The accepted forms include lower-case t and z, a fraction of a second, a numeric offset, 29
  // February in the leap year 2024 and second 60, which a leap second produces.
  for (const char* good : {"2026-12-15T23:30:00Z", "2024-02-29T00:00:00z", "2026-12-15t23:30:00.123456-08:00",
                           "2026-06-30T23:59:60Z"}) {
    EXPECT_EQ(rfc3339Problem(good), std::nullopt) << good;
  }
  // Among the near misses are an offset without its colon, a fraction without digits, a missing
  // offset and a trailing space. 1900 divides by 4 and by 100 but not by 400, so it had no 29
  // February.
  for (const char* bad : {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-12-15T24:00:00Z",
                          "2026-12-15T23:30:00", "2026-12-15T23:30:00+0100", "2026-12-15T23:30:00.Z",
                          "2026-12-15T23:30:00Z ", "1900-02-29T00:00:00Z"}) {
    EXPECT_NE(rfc3339Problem(bad), std::nullopt) << bad;
  }
}

TEST(UpdateManifest, OnlySecureManifestAddresses) {
  // testBuild is what lets plain http through, and then just for loopback hosts; permitted is the
  // expected answer.
  struct Case {
    const char* address;
    bool testBuild;
    bool permitted;
  };
  const Case cases[] = {
      {"https://downloads.tavrin.example/latest.json", false, true},
      {"HTTPS://downloads.tavrin.example/latest.json", false, true},
      {"http://downloads.tavrin.example/latest.json", false, false},
      {"http://127.0.0.1:8123/latest.json", false, false},
      {"http://127.0.0.1:8123/latest.json", true, true},
      {"http://localhost:8123/latest.json", true, true},
      {"http://downloads.tavrin.example/latest.json", true, false},
      {"http://127.0.0.1@downloads.tavrin.example/latest.json", true, false},
      {"ftp://downloads.tavrin.example/latest.json", true, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPermittedManifestAddress(c.address, c.testBuild), c.permitted)
        << c.address << " " << c.testBuild;
  }
}

}  // namespace
}  // namespace tavrin::host
