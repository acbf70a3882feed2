// The desktop host without a window: which addresses the system opener takes,
// and the page files it serves from its embedded table.
#include <gtest/gtest.h>

#include "host/assets.h"
#include "host/opener.h"

namespace pm::host {

TEST(Opener, TakesOnlyOutsideWebAddresses) {
  struct Case {
    const char* url;
    bool external;
  };
  const Case cases[] = {
      {"https://example.org/manual", true},
      {"http://example.org", true},
      {"HTTPS://Example.ORG/x?y#z", true},
      {"http://localhost:8080/", false},
      {"https://LOCALHOST/", false},
      {"http://app.localhost/", false},
      {"http://localhost./", false},
      {"http://127.0.0.1:1420/", false},
      {"http://[::1]/", false},
      {"pellatra://app/index.html", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.org", false},
      {"/velkor-pellatra/index.html", false},
      {"https://", false},
      {"not a url", false},
      {"", false},
  };
  // Streaming c.url onto the expectation names the failing address, which the shared loop line
  // alone would not show.
  for (const auto& c : cases) EXPECT_EQ(is_external_web_url(c.url), c.external) << c.url;
}

TEST(EmbeddedAssets, ServesThePageWithItsContentTypes) {
  // The root path "/" must resolve to an entry of its own. The checks only search its bytes for
  // the redirect call and for the text "#181818".
  auto root = find_asset("/");
  ASSERT_TRUE(root);
  EXPECT_STREQ(root->content_type, "text/html");
  EXPECT_NE(root->bytes.find("location.replace(\"velkor-pellatra/index.html\")"), std::string::npos);
  EXPECT_NE(root->bytes.find("#181818"), std::string::npos);

  auto wasm = find_asset("/velkor-pellatra/photonmill_web_bg.wasm");
  ASSERT_TRUE(wasm);
  EXPECT_STREQ(wasm->content_type, "application/wasm");
  // The length argument keeps the leading NUL byte; without it the constructor stops at the NUL
  // and builds an empty string. These four bytes open every WebAssembly module.
  EXPECT_EQ(wasm->bytes.substr(0, 4), std::string("\0asm", 4));

  struct Case {
    const char* path;
    const char* type;
  };
  const Case served[] = {
      {"/velkor-pellatra/index.html", "text/html"},
      {"/velkor-pellatra/photonmill_web.js", "text/javascript"},
      {"/velkor-pellatra/worker.js", "text/javascript"},
      {"/assets/appicons/icon-180.png", "image/png"},
      {"/assets/appicons/icon-512.png", "image/png"},
  };
  for (const auto& c : served) {
    // Each listed page file must be present, typed by its extension and non-empty.
    auto a = find_asset(c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_STREQ(a->content_type, c.type) << c.path;
    EXPECT_FALSE(a->bytes.empty()) << c.path;
  }
  // Each of these must miss: a file left out of the table, a directory path with a trailing slash,
  // a path climbing out with "..", a path without its leading slash, and a file path with a
  // trailing slash. So only exact table paths are expected to resolve.
  for (const char* absent : {"/velkor-pellatra/photonmill_zh_hans.otf", "/velkor-pellatra/", "/../etc/passwd",
                             "velkor-pellatra/index.html", "/velkor-pellatra/index.html/"})
    EXPECT_FALSE(find_asset(absent)) << absent;
}

TEST(EmbeddedAssets, ContentTypeByExtension) {
  EXPECT_STREQ(content_type_of("/a.json"), "application/json");
  EXPECT_STREQ(content_type_of("/NOTICE.txt"), "text/plain");
  EXPECT_STREQ(content_type_of("/x.webmanifest"), "application/manifest+json");
  // Both a path with no extension and an unlisted one are expected to fall back to
  // application/octet-stream.
  EXPECT_STREQ(content_type_of("/no-extension"), "application/octet-stream");
}

}  // namespace pm::host
