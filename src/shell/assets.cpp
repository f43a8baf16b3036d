/*
 * Serves the embedded front end: AssetProvider binary-searches a sorted table of brotli streams
 * and decompresses the match on each lookup, and resolve_asset_request maps a request path to a
 * table key through percent decoding, segment normalisation and fixed fallbacks. content_type_for
 * then picks the type from the body's leading bytes or the path's extension. The policy helpers
 * rewrite a content-security-policy text so that its script-src directive carries extra sources: a
 * page's inline-script hashes, or WebAssembly compilation for workers.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "shell/text.h"

namespace shell {

std::optional<std::vector<std::uint8_t>> AssetProvider::lookup_asset(std::string_view key) const {
  const AssetEntry* begin = table_.entries;
  const AssetEntry* end = table_.entries + table_.count;
  // lower_bound relies on the table being sorted by key byte order and returns the first entry not
  // less than key, so the equality check below rejects a near miss such as "/a.js" for "/a".
  const AssetEntry* found = std::lower_bound(
      begin, end, key, [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (found == end || found->key != key) return std::nullopt;

  std::vector<std::uint8_t> out;
  // The compressed size is only a starting capacity; the output grows as chunks are appended.
  out.reserve(found->size);
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::array<std::uint8_t, 4096> chunk;
  const std::uint8_t* next_in = found->data;
  std::size_t available_in = found->size;
  BrotliDecoderResult result;
  // Each pass decodes into the 4096-byte chunk and appends what was written; the loop repeats only
  // while more output is pending. A stream that ends early leaves NEEDS_MORE_INPUT and a corrupt
  // one leaves ERROR, and both give an empty lookup after the decoder is destroyed.
  do {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<ScriptHash> AssetProvider::script_hashes_for_page(std::string_view page) const {
  // Global hashes come first, then the page's own; entries found in both lists are kept twice.
  std::vector<ScriptHash> hashes = global_script_hashes_;
  const auto& own = inline_script_hashes(page);
  hashes.insert(hashes.end(), own.begin(), own.end());
  return hashes;
}

const std::vector<ScriptHash>& AssetProvider::inline_script_hashes(std::string_view page) const {
  // A static empty list keeps the returned reference valid for pages without an entry.
  static const std::vector<ScriptHash> none;
  auto found = page_script_hashes_.find(page);
  return found == page_script_hashes_.end() ? none : found->second;
}

namespace {

// The policy with the sources added to its script-src directive (made from "'self'" if absent).
std::string with_script_sources(std::string_view policy, const std::string& sources) {
  std::string out;
  bool has_script_src = false;
  std::size_t start = 0;
  // start runs up to size() inclusive so the text after the last ';' is visited; "default-src
  // 'self'; script-src 'self'" with sources " 'sha256-x'" gives "default-src 'self'; script-src
  // 'self' 'sha256-x'".
  while (start <= policy.size()) {
    std::size_t stop = policy.find(';', start);
    if (stop == std::string_view::npos) stop = policy.size();
    std::string_view directive = policy.substr(start, stop - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) {
      if (!out.empty()) out += "; ";
      out += directive;
      // The name is the text up to the first space; every script-src directive gets the sources,
      // and matching is case-sensitive.
      std::string_view name = directive.substr(0, directive.find(' '));
      if (name == "script-src") {
        has_script_src = true;
        out += sources;
      }
    }
    start = stop + 1;
  }
  // An empty policy becomes just "script-src 'self'" followed by the sources.
  if (!has_script_src) {
    if (!out.empty()) out += "; ";
    out += "script-src 'self'" + sources;
  }
  return out;
}

}  // namespace

std::string page_content_policy(std::string_view policy, const std::vector<ScriptHash>& inline_hashes) {
  std::string hashes;
  // Each hash is prefixed by a space so the list joins straight onto the directive's existing
  // sources.
  for (const auto& hash : inline_hashes) hashes.append(" ").append(hash.text);
  return with_script_sources(policy, hashes);
}

std::string worker_content_policy(std::string_view policy) {
  return with_script_sources(policy, " 'wasm-unsafe-eval'");
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(const std::vector<std::uint8_t>& body, std::string_view magic) {
  return body.size() >= magic.size() && std::memcmp(body.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'; a short tail or a non-hex pair such as "%zz"
    // is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // The decoded bytes can hold any value, so they pass through to_valid_utf8 before use as a path.
  return to_valid_utf8(raw);
}

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& body) {
  // The content's own signature wins, except for pictures that declare themselves by name.
  if (!ends_with(path, ".svg")) {
    // Reached only when the path does not end in ".svg"; such a path takes image/svg+xml from the
    // table below.
    if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(body, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_bytes(body, "GIF87a") || starts_with_bytes(body, "GIF89a")) return "image/gif";
    // WebP also needs four bytes at offset 8, hence the twelve-byte minimum.
    if (body.size() >= 12 && starts_with_bytes(body, "RIFF") && std::memcmp(body.data() + 8, "WEBP", 4) == 0)
      return "image/webp";
    if (starts_with_bytes(body, "%PDF-")) return "application/pdf";
    if (starts_with_bytes(body, std::string_view("\0asm", 4))) return "application/wasm";
    if (starts_with_bytes(body, "wOF2")) return "font/woff2";
    if (starts_with_bytes(body, "wOFF")) return "font/woff";
  }
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder, so "v1.2/readme" has no extension; matching
  // is case-sensitive, and anything unmatched falls back to text/html.
  std::string_view extension =
      (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
          ? std::string_view{}
          : path.substr(dot + 1);
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pfb", "application/octet-stream"},
      {"bcmap", "application/octet-stream"},
      {"txt", "text/plain"},
      {"map", "application/json"},
  };
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  return "text/html";
}

ResolvedAsset resolve_asset_request(const AssetProvider& assets, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Only one trailing slash is removed before decoding; "/a%2F" decodes to "/a/" and its trailing
  // empty segment is dropped, giving key "/a".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // Segments are separated by "/" or "\"; empty segments are dropped.
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Both separators split, and empty segments are skipped: "/docs//guide/" becomes key
    // "/docs/guide".
    std::size_t stop = path.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = path.size();
    if (stop > start) key.append("/").append(path, start, stop - start);
    start = stop + 1;
  }
  if (key.empty()) key = "/index.html";

  // Tried in order: the exact key, with ".html", as a folder index, then the site index, so an
  // unknown path such as "/missing" answers with "/index.html".
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto body = assets.lookup_asset(candidate)) {
      std::vector<std::uint8_t> bytes = std::move(*body);
      // Only HTML answers are text-repaired; other bodies stay byte for byte.
      if (ends_with(candidate, ".html")) {
        std::string text = to_valid_utf8(std::string(bytes.begin(), bytes.end()));
        bytes.assign(text.begin(), text.end());
      }
      // The type comes from the decoded request path, not the candidate, so "/docs/guide" served
      // from "/docs/guide.html" gets text/html through the default, while a PNG body is still
      // recognised by its signature.
      std::string type = content_type_for(path, bytes);
      return {std::move(bytes), std::move(type), candidate};
    }
  }
  // Not even the site index answered: an empty body and empty key mark the failure.
  return {{}, "text/html", {}};
}

}  // namespace shell
