/*
 * Checks that version texts parse by semantic versioning rules and then order by precedence. The
 * two ordering tests go through one helper that parses both sides and compares the results, while
 * the rejection test calls the parser alone and looks only at whether it yields a value.
 */
#include <gtest/gtest.h>

#include "core/update_version.h"

namespace tavrin::host {
namespace {

// Both texts must be valid versions, since value() is taken without a check.
std::strong_ordering compare(const char* a, const char* b) {
  return compareVersions(parseSemanticVersion(a).value(), parseSemanticVersion(b).value());
}

TEST(UpdateVersion, OrdersBySemanticPrecedence) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // Each pair in precedence order; string order would get most of them wrong.
  const Case cases[] = {
      {"0.3.9", "0.3.10"},
      {"0.3.9", "0.4.0"},
      {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"2.9.99", "10.0.0"},
      {"0.3.9", "v0.4.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.lower, c.higher), std::strong_ordering::less) << c.lower << " < " << c.higher;
    // The swapped comparison catches an ordering that answers less whichever way round its
    // arguments come.
    EXPECT_EQ(compare(c.higher, c.lower), std::strong_ordering::greater) << c.higher << " > " << c.lower;
  }
}

TEST(UpdateVersion, BuildMetadataTakesNoPartInOrder) {
  EXPECT_EQ(compare("0.3.9+build.7", "0.3.9"), std::strong_ordering::equal);
  EXPECT_EQ(compare("0.3.9", "0.3.9"), std::strong_ordering::equal);
}

TEST(UpdateVersion, RefusesWhatIsNotAVersion) {
  for (const char* text :
       {"", "0.3", "0.3.9.1", "01.0.0", "1.02.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0-a_b",
        "a.b.c", "1.0.0 ", " 1.0.0", "-1.0.0", "99999999999999999999999.0.0", "unknown"}) {
    EXPECT_FALSE(parseSemanticVersion(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tavrin::host
