#pragma once
// The embedded front end: a read-only table of brotli streams keyed by path, and the resolution
// of a page request at the app's own origin to one asset and its content type.
#include <cstddef>
#include <cstdint>
#include <map>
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

// The hashes of each page's inline scripts, keyed like the table ("/index.html").
using PageScriptHashes = std::map<std::string, std::vector<ScriptHash>, std::less<>>;

class AssetProvider {
 public:
  AssetProvider(AssetTable table, std::vector<ScriptHash> global_script_hashes,
                PageScriptHashes page_script_hashes = {})
      : table_(table),
        global_script_hashes_(std::move(global_script_hashes)),
        page_script_hashes_(std::move(page_script_hashes)) {}

  // Decompresses the asset afresh; nothing when the key is absent or its stream is broken.
  std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const;
  // Every script file's hash, then the page's own inline-script hashes.
  std::vector<ScriptHash> script_hashes_for_page(std::string_view page) const;
  // Only the page's inline-script hashes: what a policy must name beside the origin's own files.
  const std::vector<ScriptHash>& inline_script_hashes(std::string_view page) const;
  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
  std::vector<ScriptHash> global_script_hashes_;
  PageScriptHashes page_script_hashes_;
};

struct ResolvedAsset {
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::string key;  // the table key that answered (after the fallbacks); empty when none did
};

// The policy header of one page: the configured policy with the page's inline-script hashes
// added to its script-src directive (one is made from "'self'" when the policy has none).
std::string page_content_policy(std::string_view policy, const std::vector<ScriptHash>& inline_hashes);
// The policy of a script file, which only a worker applies (to itself): the page's, with
// WebAssembly compilation allowed for the decoders that run there.
std::string worker_content_policy(std::string_view policy);

// Percent-decodes the request path, applies the fallbacks (".html", "/index.html", "index.html")
// and picks the content type from the content's signature or the requested path.
ResolvedAsset resolve_asset_request(const AssetProvider& assets, std::string_view request_path);

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& body);
std::string percent_decode(std::string_view text);

}  // namespace shell
