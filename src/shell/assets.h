#pragma once
// The embedded front end: a read-only table of brotli streams keyed by path, and the resolution
// of a page request at the app's own origin to one asset and its content type.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-abc.js"
  const std::uint8_t* data;
  std::size_t size;  // compressed length
};

struct ScriptHash {
  std::uint64_t kind;
  std::string_view text;  // "'sha256-…'"
};

// Entries sorted by key byte order, so that lookup is one binary search.
struct AssetTable {
  const AssetEntry* entries;
  std::size_t count;
};

class AssetProvider {
 public:
  AssetProvider(AssetTable table, std::vector<ScriptHash> global_script_hashes)
      : table_(table), global_script_hashes_(std::move(global_script_hashes)) {}

  // Decompresses the asset afresh; nothing when the key is absent or its stream is broken.
  std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const;
  const std::vector<ScriptHash>& script_hashes_for_page(std::string_view) const { return global_script_hashes_; }
  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
  std::vector<ScriptHash> global_script_hashes_;
};

struct ResolvedAsset {
  std::vector<std::uint8_t> body;
  std::string content_type;
};

// Percent-decodes the request path, applies the fallbacks (".html", "/index.html", "index.html")
// and picks the content type from the content's signature or the requested path.
ResolvedAsset resolve_asset_request(const AssetProvider& assets, std::string_view request_path);

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& body);
std::string percent_decode(std::string_view text);

}  // namespace shell
