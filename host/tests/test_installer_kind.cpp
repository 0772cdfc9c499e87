// Which installer a Windows update runs: the kind the release document's key names, else the
// download's own name. Built for both systems, so both address parsers are held to the same answers.
#include <gtest/gtest.h>

#include <string>

#include "core/installer_command.h"
#include "core/update_manifest.h"

namespace tavrin::host {
namespace {

const UpdateTarget kWindows{"windows-x86_64", {"nsis", "msi"}};

std::string kindOffered(const std::string& platforms) {
  auto offer = decideUpdate(R"({"version": "0.5.0", "platforms": {)" + platforms + "}}", "0.4.0", kWindows);
  if (!offer || !offer.value()) return "(no offer)";
  return installerKindOf(offer.value()->entry.kind, offer.value()->entry.url);
}

TEST(InstallerKind, TheKeyNamesItElseTheDownloadsName) {
  struct Case {
    std::string platforms;
    std::string kind;
  };
  const Case cases[] = {
      // The key wins, whatever the file is called.
      {R"("windows-x86_64-msi": {"url": "https://d/setup.exe", "signature": "s"})", "msi"},
      {R"("windows-x86_64": {"url": "https://d/a.msi", "signature": "s"},
          "windows-x86_64-nsis": {"url": "https://d/b", "signature": "s"})",
       "nsis"},
      // A plain key: the name of the file, in any case, before any query.
      {R"("windows-x86_64": {"url": "https://d/Tavrin_0.5.0_x64-setup.EXE?token=a.msi", "signature": "s"})",
       "nsis"},
      {R"("windows-x86_64": {"url": "https://d/tavrin.msi#x.exe", "signature": "s"})", "msi"},
      // Nothing says how to run it quietly: no kind, which the update refuses.
      {R"("windows-x86_64": {"url": "https://d/setup.exe/tavrin.zip", "signature": "s"})", ""},
      {R"("windows-x86_64": {"url": "https://d/setup?name=x.exe", "signature": "s"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOffered(c.platforms), c.kind) << c.platforms;
}

}  // namespace
}  // namespace tavrin::host
