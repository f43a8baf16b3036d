#include <gtest/gtest.h>

#include <string>

#include "shell/assets.h"

shell::AssetTable fixture_assets_table();
std::vector<shell::ScriptHash> fixture_assets_script_hashes();

namespace {

const shell::AssetProvider& provider() {
  static shell::AssetProvider assets(fixture_assets_table(), fixture_assets_script_hashes());
  return assets;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string start_page() { return text(shell::resolve_asset_request(provider(), "/index.html").body); }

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
    EXPECT_EQ(hash.text.size(), 53u);
    EXPECT_EQ(hash.text.substr(0, 8), "'sha256-");
    EXPECT_EQ(hash.kind, 0u);
  }
  EXPECT_EQ(hashes[0].text, hashes[1].text);  // chunk-one and chunk-two are the same file
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(shell::percent_decode("a%20b"), "a b");
  EXPECT_EQ(shell::percent_decode("%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(shell::percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
