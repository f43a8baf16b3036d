/*
 * Checks how the asset provider answers page requests, from path normalisation and fallbacks to
 * script hashes and content policy headers, against a fixture build. A single provider is built on
 * first use from the fixture's table and hash lists and is shared by every test.
 * resolve_asset_request turns a raw request path into a served asset, while lookup_asset takes
 * only exact keys. The policy helpers and percent_decode are plain text functions tested on their
 * own.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/assets.h"
#include "shell/page_scripts.h"

shell::AssetTable fixture_assets_table();
std::vector<shell::ScriptHash> fixture_assets_script_hashes();
shell::PageScriptHashes fixture_assets_page_script_hashes();
const char* fixture_assets_content_policy();

namespace {

// A function-local static: built once from the three fixture lists and shared by all tests in the
// file.
const shell::AssetProvider& provider() {
  static shell::AssetProvider assets(fixture_assets_table(), fixture_assets_script_hashes(),
                                     fixture_assets_page_script_hashes());
  return assets;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string start_page() {
  return text(shell::resolve_asset_request(provider(), "/index.html").body);
}

// Requests are percent-decoded and their slashes normalised, including a trailing slash, a
// backslash or a doubled slash. A path without an extension finds its .html page. Anything unknown
// falls back to the start page yet keeps the content type of the requested name, as
// /assets/missing.js does. The .dat cover is served as image/png.
TEST(AssetResolution, RequestsMapToKeysWithFallbacks) {
  struct Case {
    const char* path;
    const char* body_contains;
    const char* content_type;
  };
  const Case cases[] = {
      {"/", "start page", "text/html"},
      {"", "start page", "text/html"},
      {"/index%2Ehtml", "start page", "text/html"},
      {"/assets/index-abc12345.js", "bundle", "text/javascript"},
      {"/assets/index-abc12345.js/", "bundle", "text/javascript"},
      {"/assets\\index-abc12345.js", "bundle", "text/javascript"},
      {"//assets//index-abc12345.js", "bundle", "text/javascript"},
      {"/about", "about", "text/html"},
      {"/guide", "guide", "text/html"},
      {"/assets", "start page", "text/html"},
      {"/INDEX.HTML", "start page", "text/html"},
      {"/assets/missing.js", "start page", "text/javascript"},
      {"/page-icon.svg", "<svg", "image/svg+xml"},
      {"/assets/cover.dat", "PNG", "image/png"},
  };
  for (const auto& c : cases) {
    auto asset = shell::resolve_asset_request(provider(), c.path);
    EXPECT_NE(text(asset.body).find(c.body_contains), std::string::npos) << c.path;
    EXPECT_EQ(asset.content_type, c.content_type) << c.path;
  }
}

TEST(AssetResolution, HtmlIsServedAsValidUtf8) {
  // The fixture's start page holds a stray 0xFF byte.
  EXPECT_NE(start_page().find("start page \xEF\xBF\xBD"), std::string::npos);
}

// Lookup takes only exact keys, so a changed case or a missing leading slash finds nothing; two
// identical files compare equal.
TEST(AssetLookup, ExactKeysOnlyAndIdenticalFilesShareBytes) {
  EXPECT_FALSE(provider().lookup_asset("/Index.html"));
  EXPECT_FALSE(provider().lookup_asset("index.html"));
  auto one = provider().lookup_asset("/assets/chunk-one.js");
  auto two = provider().lookup_asset("/assets/chunk-two.js");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, *two);
}

TEST(AssetLookup, ScriptHashesCoverEveryScript) {
  const auto& hashes = provider().script_hashes_for_page("/index.html");
  ASSERT_EQ(hashes.size(), 3u);
  for (const auto& hash : hashes) {
    // 53 characters: an opening quote, the seven-character sha256- prefix, 44 base64 characters
    // for a 32-byte digest and a closing quote.
    EXPECT_EQ(hash.text.size(), 53u);
    EXPECT_EQ(hash.text.substr(0, 8), "'sha256-");
    EXPECT_EQ(hash.kind, 0u);
  }
  EXPECT_EQ(hashes[0].text, hashes[1].text);  // chunk-one and chunk-two are the same file
}

TEST(AssetLookup, InlineScriptsOfEachPageAreHashedAsTheBrowserHashesThem) {
  // about.html has two inline scripts (one a module) and one with a source, which is not inline.
  const auto& inline_hashes = provider().inline_script_hashes("/about.html");
  ASSERT_EQ(inline_hashes.size(), 2u);
  EXPECT_EQ(inline_hashes[0].text, "'sha256-CsjaRHoM84H7mO83ievsO2NRb1XN++atmaB/qt0T714='");
  EXPECT_EQ(inline_hashes[1].text, "'sha256-/vVHTD9UcvDFmAyvDZdW1Ih5YtusjRMoxT48ZUDzoOY='");
  EXPECT_TRUE(provider().inline_script_hashes("/index.html").empty());
  // The full list holds the three file hashes first and the two inline hashes after them, so the
  // fourth entry is the first inline one.
  auto all = provider().script_hashes_for_page("/about.html");
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3].text, inline_hashes[0].text);
}

TEST(AssetLookup, ThePolicyBesideTheBuildIsCarriedButNotServed) {
  EXPECT_STREQ(fixture_assets_content_policy(), "default-src 'self'; object-src 'none'");
  EXPECT_FALSE(provider().lookup_asset("/content-security-policy.txt"));
}

// The key is that of the asset that answered, which for a fallback is the start page rather than
// the requested path.
TEST(AssetResolution, ReportsTheKeyThatAnswered) {
  EXPECT_EQ(shell::resolve_asset_request(provider(), "/about").key, "/about.html");
  EXPECT_EQ(shell::resolve_asset_request(provider(), "/assets/missing.js").key, "/index.html");
  EXPECT_EQ(shell::resolve_asset_request(provider(), "/page-icon.svg").key, "/page-icon.svg");
}

// The hashes are appended to an existing script-src, or to a new script-src 'self' added at the
// end; stray spaces and empty directives are dropped. The worker policy instead adds
// 'wasm-unsafe-eval' to script-src.
TEST(PageContentPolicy, InlineHashesJoinScriptSrc) {
  const std::vector<shell::ScriptHash> hashes = {{0, "'sha256-a'"}, {0, "'sha256-b'"}};
  struct Case {
    const char* policy;
    std::vector<shell::ScriptHash> hashes;
    const char* header;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; img-src data:", hashes,
       "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; img-src data:"},
      {"default-src 'self'", hashes, "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
      {"  script-src 'self' ;; object-src 'none';", {}, "script-src 'self'; object-src 'none'"},
      // A directive whose name only begins like script-src is another directive.
      {"script-src-elem 'self'", hashes, "script-src-elem 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::page_content_policy(c.policy, c.hashes), c.header) << c.policy;
  EXPECT_EQ(shell::worker_content_policy("default-src 'self'; script-src 'self'"),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'");
}

// A decoded byte sequence that is not valid UTF-8 becomes a replacement character, and malformed
// escapes stay as written.
TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(shell::percent_decode("a%20b"), "a b");
  EXPECT_EQ(shell::percent_decode("%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(shell::percent_decode("%zz%4"), "%zz%4");
}

// A built page script takes each value in place of its placeholder, and is refused whole when
// the script is missing or a placeholder does not stand in it exactly once.
TEST(BuiltPageScript, PlaceholdersStandExactlyOnce) {
  using Values = std::vector<std::pair<std::string_view, std::string>>;
  EXPECT_EQ(shell::built_page_script(provider(), "/page-script.txt",
                                     Values{{"__TOKEN__", "ab12"}, {"__DEPTH__", "256"}}),
            "install('ab12', Number('256'));\nagain('__TWICE__', '__TWICE__');\n");
  // __TWICE__ is left alone when no value names it, but naming it is refused because it stands
  // twice.
  EXPECT_EQ(shell::built_page_script(provider(), "/page-script.txt", Values{{"__TWICE__", "x"}}),
            std::nullopt);
  EXPECT_EQ(shell::built_page_script(provider(), "/page-script.txt", Values{{"__ABSENT__", "x"}}),
            std::nullopt);
  EXPECT_EQ(shell::built_page_script(provider(), "/no-such-script.js", Values{}), std::nullopt);
}

}  // namespace
