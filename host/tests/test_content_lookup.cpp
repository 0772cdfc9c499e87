/*
 * Checks how a request path is matched to a table of Brotli-compressed entries and how the match
 * is turned into a body with a content type. The tests on lookup compare just the path of the
 * entry found, while those on decompression go through serveContent or call decompressEntry
 * directly. Both kinds use the table kTable, which includes one entry that cannot be decompressed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/content_lookup.h"

namespace tavrin::host {
namespace {

// Brotli streams made with the brotli tool from the texts in the comments.
const unsigned char kIndex[] = {0x8f, 0x04, 0x80, 0x69, 0x6e, 0x64, 0x65,
                                0x78, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03};  // "index page"
const unsigned char kTerms[] = {0x1f, 0x09, 0x00, 0x00, 0x25, 0x40,
                                0x6a, 0x10, 0x45, 0xc2, 0x03, 0x16};  // "terms page"
const unsigned char kSettings[] = {0x1f, 0x0d, 0x00, 0xf8, 0x25, 0x40, 0xca,
                                   0x90, 0x45, 0x4a, 0x87, 0x32, 0x18};  // "settings index"
const unsigned char kScript[] = {0x1f, 0x09, 0x00, 0xf8, 0x25, 0xe1, 0xc2,
                                 0x40, 0xa2, 0x94, 0x00, 0x69, 0x42, 0x02};  // "app script"
const unsigned char kNotBrotli[] = {0xff, 0xff, 0xff, 0xff};

// The entries point into the arrays above, so the lengths must travel with them: the streams
// contain zero bytes and have no terminator. sizeof gives the byte count because these are still
// arrays and not pointers.
const std::vector<ContentEntry> kTable = {
    {"/index.html", kIndex, sizeof(kIndex)},
    {"/terms.html", kTerms, sizeof(kTerms)},
    {"/settings/index.html", kSettings, sizeof(kSettings)},
    {"/assets/index-1a2b3c.js", kScript, sizeof(kScript)},
    {"/assets/broken.css", kNotBrotli, sizeof(kNotBrotli)},
};

struct LookupCase {
  const char* request;
  const char* servedPath;
};

class ContentLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ContentLookup, FallsBackInOrder) {
  auto entry = lookupContent(kTable, GetParam().request);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->path, GetParam().servedPath);
}

// The query is cut off before any candidate is tried: /callback?next=/terms becomes /callback,
// neither /callback.html nor /callback/index.html is in the table, and so the index page is
// served. The same last step answers a missing script with the index page.
INSTANTIATE_TEST_SUITE_P(Paths, ContentLookup,
                         testing::Values(LookupCase{"/", "/index.html"},               //
                                         LookupCase{"/index.html", "/index.html"},     //
                                         LookupCase{"/terms", "/terms.html"},          // + ".html"
                                         LookupCase{"/terms.html", "/terms.html"},     //
                                         LookupCase{"/terms?lang=en", "/terms.html"},  // query dropped
                                         LookupCase{"terms", "/terms.html"},           // relative to the root
                                         LookupCase{"/settings", "/settings/index.html"},  // + "/index.html"
                                         LookupCase{"/settings/", "/settings/index.html"},
                                         LookupCase{"/callback", "/index.html"},  // no file: the page
                                         LookupCase{"/callback?code=a&state=b", "/index.html"},
                                         LookupCase{"/callback?next=/terms", "/index.html"},
                                         LookupCase{"/TERMS", "/index.html"},  // paths are case-sensitive
                                         LookupCase{"/assets/index-1a2b3c.js?v=2", "/assets/index-1a2b3c.js"},
                                         LookupCase{"/assets/missing.js", "/index.html"}));

TEST(ContentLookupTable, WithoutAnIndexPageAMissingPathFindsNothing) {
  // The last fallback is an ordinary table entry and not a built-in page, so a table without
  // /index.html can come up empty, even for "/".
  const std::vector<ContentEntry> table = {{"/terms.html", kTerms, sizeof(kTerms)}};
  EXPECT_FALSE(lookupContent(table, "/callback").has_value());
  EXPECT_FALSE(lookupContent({}, "/").has_value());
}

struct TypeCase {
  const char* path;
  const char* type;
};

class ContentTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypes, ByExtension) {
  EXPECT_EQ(contentTypeFor(GetParam().path), GetParam().type);
}

// An unknown extension and a path without a dot share the same general type. /assets/html shows
// that ending in the letters of an extension is not enough.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ContentTypes,
    testing::Values(TypeCase{"/index.html", "text/html; charset=utf-8"},
                    TypeCase{"/assets/index-1a2b3c.js", "text/javascript; charset=utf-8"},
                    TypeCase{"/assets/index-1a2b3c.css", "text/css; charset=utf-8"},
                    TypeCase{"/tavrin-icon.svg", "image/svg+xml"},
                    TypeCase{"/manifest.json", "application/json"}, TypeCase{"/logo.png", "image/png"},
                    TypeCase{"/assets/html", "application/octet-stream"},  // no dot
                    TypeCase{"/data.bin", "application/octet-stream"}));

// The type has to come from the entry found and not from the request: /terms has no extension, yet
// it is sent as text/html because /terms.html answers it.
TEST(ContentDecompression, ServesTheDecompressedBytesWithTheServedPathsType) {
  struct Case {
    const char* request;
    const char* body;
    const char* type;
  };
  for (const Case& c : {Case{"/", "index page", "text/html; charset=utf-8"},
                        Case{"/terms", "terms page", "text/html; charset=utf-8"},
                        Case{"/settings", "settings index", "text/html; charset=utf-8"},
                        Case{"/assets/index-1a2b3c.js", "app script", "text/javascript; charset=utf-8"}}) {
    SCOPED_TRACE(c.request);
    auto served = serveContent(kTable, c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->body, c.body);
    EXPECT_EQ(served->contentType, c.type);
  }
}

TEST(ContentDecompression, CorruptOrTruncatedEntriesAreNotServed) {
  // The path is in the table, so the lookup succeeds and only decompression fails. The index page
  // must not be sent in its place, as it would be for a path that is absent.
  EXPECT_FALSE(serveContent(kTable, "/assets/broken.css").has_value());
  // Eleven of the 14 bytes are left, so the stream breaks off early; whatever was decoded up to
  // there must not pass for a complete body.
  const ContentEntry truncated{"/index.html", kIndex, sizeof(kIndex) - 3};
  EXPECT_FALSE(decompressEntry(truncated).has_value());
  // Even an empty text takes at least one byte in Brotli, so an entry of length zero is a failure
  // and not an empty page.
  const ContentEntry empty{"/index.html", kIndex, 0};
  EXPECT_FALSE(decompressEntry(empty).has_value());
}

}  // namespace
}  // namespace tavrin::host
