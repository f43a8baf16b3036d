/*
 * Produces random calls for the bridge fuzzer. command_names lists every name to try, keys_read_by
 * supplies the keys a name is known to read, and Generator builds argument bodies from a seeded
 * generator. through_the_wire_text passes a Json body through its text form and bridge_json_text,
 * as the page would send it. A Generator's output depends only on its seed and the order of calls,
 * so a failing run repeats with the same seed. Texts carry @HIGH@ and @LOW@ markers that only
 * through_the_wire_text turns into surrogate escapes.
 */
#pragma once
// The calls of the bridge fuzzer: every command the page may name, with random arguments of
// every kind, written and read back the way the page's engine and the bridge do. Shared by the
// fuzz test and the bridge's memory benchmark.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shell/invoke.h"
#include "shell/json.h"
#include "shell/permissions.h"
#include "test_support.h"

namespace fuzz_calls {

using shell::Json;

// A variable that is set and non-empty is read as a base-10 number; text that is not a number
// reads as 0, as strtoull gives, rather than as the fallback.
inline std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The names the page may send: the allow table, the program's own commands, and a few that
// nothing answers.
inline std::vector<std::string> command_names(const shell::PagePermissions& permissions) {
  std::vector<std::string> names;
  // Every key of the allow table is tried, followed by the program's own commands.
  for (const auto& [key, grants] : permissions.allow_table) names.push_back(key);
  for (const char* own : {"greet", "add_book", "scan_book", "get_library", "delete_book", "update_progress",
                          "read_book_content", "get_archivist_cache", "save_archivist_cache",
                          "get_cartographer_cache", "save_cartographer_cache"})
    names.emplace_back(own);
  // Names that nothing should answer: a wrong case, the empty name and malformed plugin names.
  for (const char* other : {"Greet", "", "plugin:", "plugin:window", "plugin:window|set_title",
                            "plugin:nope|x", "plugin:event|listen|x"})
    names.emplace_back(other);
  return names;
}

// The keys each command reads, so that most calls carry them (with values of any kind).
inline std::vector<const char*> keys_read_by(const std::string& name) {
  static const std::pair<const char*, std::vector<const char*>> reads[] = {
      {"greet", {"name"}},
      {"add_book", {"book"}},
      {"scan_book", {"path"}},
      {"read_book_content", {"path"}},
      {"delete_book", {"id"}},
      {"update_progress", {"id", "currentPage", "totalPages"}},
      {"get_archivist_cache", {"bookId"}},
      {"save_archivist_cache", {"bookId", "archiveJson"}},
      {"get_cartographer_cache", {"hash"}},
      {"save_cartographer_cache", {"contextHash", "graphData"}},
      {"plugin:event|listen", {"event", "handler"}},
      {"plugin:event|unlisten", {"event", "eventId"}},
      {"plugin:event|", {"event", "payload", "target"}},
      {"plugin:dialog|open", {"options"}},
      {"plugin:dialog|save", {"options"}},
      {"plugin:dialog|", {"message", "title", "kind"}},
      {"plugin:window|", {"label", "value"}},
      {"plugin:opener|", {"url", "with"}},
      {"plugin:fs|", {"path", "rid"}},
  };
  // A prefix ending in | matches every name that starts with it, and any other entry matches only
  // its exact name. The first match wins, so plugin:event|listen keeps its own keys while
  // plugin:event|listen|x falls to plugin:event|.
  for (const auto& [prefix, keys] : reads)
    if (name == prefix || (prefix[std::strlen(prefix) - 1] == '|' && name.rfind(prefix, 0) == 0)) return keys;
  return {};
}

class Generator {
 public:
  // Writes a small file at Dune.pdf so that path-reading commands can find a real file. The texts
  // mix ordinary values, paths inside and outside the folder, broken UTF-8, a NUL kept by the
  // explicit length, surrogate markers, URLs of several schemes and a 70000-byte string.
  Generator(std::uint64_t seed, const testing_support::TempFolder& folder) : random_(seed) {
    book_path_ = folder.file("Dune.pdf");
    std::ofstream(book_path_) << "%PDF-1.4 a small book";
    texts_ = {"",
              "x",
              "main",
              "drag-drop",
              "info",
              "error",
              "Books",
              "pdf",
              "*",
              book_path_,
              folder.path().string(),
              folder.file("missing.epub"),
              "/dev/null",
              "/",
              "relative/path.txt",
              std::string("nul\0byte", 8),
              "\xEF\xBF\xBD",
              "\xff\xfe broken",
              "\x01\x02\x1b[31m",
              "@HIGH@",
              "tail @LOW@",
              "@HIGH@@LOW@",
              "https://example.org/",
              "http://127.0.0.1/x",
              "mailto:a@example.org?attach=/etc/passwd",
              "mailto:a@example.org?subject=hi",
              "tel:+1",
              "file:///etc/passwd",
              "javascript:alert(1)",
              "ftp://example.org/",
              "https://example.org/\n",
              "deep-link://new-url",
              "12345678-1234-4123-8123-123456789abc",
              std::string(70000, 'a'),
              "ünïcödé ✓ 𝄞",
              "{\"not\":\"parsed\"}",
              "../../etc/passwd",
              "%2e%2e/"};
    // The keys include the empty key, and cmd and token, the names the bridge message itself uses.
    keys_ = {"name",       "path",    "id",          "book",    "currentPage",
             "totalPages", "bookId",  "archiveJson", "hash",    "contextHash",
             "graphData",  "label",   "value",       "event",   "handler",
             "eventId",    "payload", "target",      "options", "multiple",
             "directory",  "title",   "defaultPath", "filters", "extensions",
             "url",        "with",    "message",     "kind",    "rid",
             "cmd",        "token",   "__proto__",   ""};
  }

  // Uniform over 0 to n-1; n must be at least 1.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  // True for percent of the 100 equally likely values, so chance(40) holds four times in ten.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  Json scalar() {
    // Cases 5 and 6 both fall to the default, so texts come up twice as often as any other kind.
    switch (below(7)) {
      case 0:
        return nullptr;
      case 1:
        return chance(50);
      case 2: {
        // Integers at and just past the 32-bit bounds, at the 2^53 edge of exact doubles, and at
        // the 64-bit extremes.
        static const long long integers[] = {0,
                                             1,
                                             -1,
                                             7,
                                             255,
                                             2147483647LL,
                                             2147483648LL,
                                             -2147483649LL,
                                             1LL << 40,
                                             (1LL << 53) - 1,
                                             1LL << 53,
                                             -(1LL << 53),
                                             9223372036854775807LL,
                                             -9223372036854775807LL - 1};
        return integers[below(std::size(integers))];
      }
      case 3:
        // The largest unsigned 64-bit value, which no signed integer holds.
        return 18446744073709551615ULL;
      case 4: {
        static const double floats[] = {0.5, -0.0, 1.5, 3.0, 1e300, -1e-300, 2147483647.5};
        return floats[below(std::size(floats))];
      }
      default:
        return texts_[below(texts_.size())];
    }
  }

  // A value whose kind fits the key some of the time, so that calls get past their first check.
  Json fitting(const std::string& key, int depth) {
    // Four calls in ten ignore the key and give any value, one level deeper.
    if (chance(40)) return value(depth + 1);
    if (key == "book") return book();
    if (key == "currentPage" || key == "totalPages" || key == "handler" || key == "eventId" || key == "rid")
      return static_cast<long long>(below(5)) - 1;
    if (key == "value" || key == "multiple" || key == "directory") return chance(50);
    if (key == "options")
      return object(depth + 1, {"multiple", "directory", "title", "defaultPath", "filters"});
    if (key == "filters") {
      Json list = Json::array();
      for (std::size_t i = below(3); i > 0; --i) list.push_back(object(depth + 2, {"name", "extensions"}));
      return list;
    }
    if (key == "extensions") return Json::array({"pdf", texts_[below(texts_.size())]});
    if (key == "kind") return chance(70) ? Json("info") : scalar();
    if (key == "label") return chance(80) ? Json("main") : scalar();
    if (key == "payload") return value(depth + 1);
    if (key == "id" || key == "bookId" || key == "hash" || key == "contextHash")
      return "b-" + std::to_string(below(6));
    if (key == "path" && chance(50)) return book_path_;
    if (key == "event" && chance(50)) return "drag-drop";
    if (key == "with") return chance(80) ? Json(nullptr) : scalar();
    if (key == "url" && chance(50)) return urls_[below(std::size(urls_))];
    return texts_[below(texts_.size())];
  }

  Json book() {
    Json record = {{"id", "b-" + std::to_string(below(6))},
                   {"title", texts_[below(texts_.size())]},
                   {"author", chance(50) ? Json(nullptr) : Json("A")},
                   {"path", book_path_},
                   {"cover", nullptr},
                   {"format", "pdf"},
                   {"size", 21},
                   {"added_at", 1700000000},
                   {"current_page", 0},
                   {"total_pages", 0}};
    // Now and then one field is wrong, missing, or the record comes as a list.
    if (chance(30)) {
      // Replaces one field, chosen at random by position, with a scalar of any kind.
      auto field = std::next(record.begin(), static_cast<long>(below(record.size())));
      *field = scalar();
    }
    if (chance(15)) record.erase("title");
    if (chance(10)) {
      Json list = Json::array();
      // The list keeps only the values and loses every key.
      for (auto& field : record) list.push_back(field);
      return list;
    }
    return record;
  }

  Json object(int depth, std::initializer_list<const char*> wanted) {
    Json result = Json::object();
    // Each wanted key appears seven times in ten, so a required field is often absent.
    for (const char* key : wanted)
      if (chance(70)) result[key] = fitting(key, depth);
    return result;
  }

  Json value(int depth) {
    // Depth 6 stops the recursion, which bounds nesting. Lists hold up to three items and maps up
    // to four keys, fewer when a key repeats.
    if (depth >= 6 || chance(45)) return scalar();
    if (chance(50)) {
      Json list = Json::array();
      for (std::size_t i = below(4); i > 0; --i) list.push_back(value(depth + 1));
      return list;
    }
    Json map = Json::object();
    for (std::size_t i = below(5); i > 0; --i) {
      std::string key = keys_[below(keys_.size())];
      map[key] = fitting(key, depth);
    }
    return map;
  }

  // Arrays nested as deep as the bridge lets through, under a key that a command may read.
  Json deepest() {
    Json nested = Json::array();
    // Starts one array deep and wraps once for each level from 2 up to kMaxArgumentDepth minus 1,
    // ending kMaxArgumentDepth minus 1 arrays deep. The object around it and the message that
    // through_the_wire_text adds bring the text to kMaxArgumentDepth plus 1, exactly the limit it
    // passes. With a limit of 4, two wraps give three arrays, the object makes four and the
    // message five.
    for (std::size_t level = 2; level < shell::kMaxArgumentDepth; ++level)
      nested = Json::array({std::move(nested)});
    return Json{{keys_[below(keys_.size())], std::move(nested)}};
  }

  // The arguments of one call: usually an object of the keys it reads and a few others, sometimes
  // anything at all.
  shell::InvokeBody arguments(const std::string& name) {
    // The chances apply in turn to what is left: 3 in 100 calls send raw bytes, then 2 in 100 of
    // the rest send the deepest arrays, then 8 in 100 send any value, which may not be an object.
    if (chance(3)) return shell::RawBytes{1, 2, 3};
    if (chance(2)) return deepest();
    if (chance(8)) return value(1);
    Json map = Json::object();
    // Most calls carry most of the keys the command reads, each with a value that often fits it,
    // then up to three keys drawn from the whole list.
    if (chance(80))
      for (const char* key : keys_read_by(name))
        if (chance(90)) map[key] = fitting(key, 1);
    for (std::size_t i = below(4); i > 0; --i) {
      std::string key = keys_[below(keys_.size())];
      map[key] = fitting(key, 1);
    }
    return map;
  }

 private:
  std::mt19937_64 random_;
  std::string book_path_;
  std::vector<std::string> texts_;
  std::vector<std::string> keys_;
  // Addresses of allowed and other schemes, attach parameters in other letter cases and encodings,
  // and control characters, for the fuzz test's checks on what the opener hands out.
  static constexpr const char* urls_[] = {"https://example.org/a?b#c",
                                          "http://127.0.0.1:1/",
                                          "mailto:a@example.org?subject=Hi&body=x",
                                          "mailto:a@example.org?ATTACH=/etc/passwd",
                                          "mailto:a@example.org?%61ttachment=x",
                                          "tel:+15550100",
                                          "https://example.org/\r\nx",
                                          "https://example.org/\x7f",
                                          "file:///etc/passwd",
                                          "lectern://auth"};
};

// The arguments as the page's engine writes them and the bridge reads them back: JSON text in
// which the markers stand for lone UTF-16 surrogates. Empty when the bridge would refuse them.
inline std::optional<Json> through_the_wire_text(const std::string& name, const Json& args) {
  // The replace handler writes invalid UTF-8 in the texts as replacement characters instead of
  // throwing.
  std::string text = Json{{"cmd", name}, {"token", "t"}, {"args", args}}.dump(-1, ' ', false,
                                                                              Json::error_handler_t::replace);
  // Markers survive dumping as plain text and become escapes afterwards. Each is a lone surrogate
  // except in @HIGH@@LOW@, where a high and a low escape stand together as a pair. The search
  // resumes at the inserted escape, which holds no marker.
  for (auto [marker, escape] : {std::pair{"@HIGH@", "\\udbff"}, std::pair{"@LOW@", "\\udc01"}})
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
      text.replace(at, std::strlen(marker), escape);
  // The message adds one level of nesting above args, hence a limit one higher.
  auto prepared = shell::bridge_json_text(text, shell::kMaxArgumentDepth + 1);
  if (!prepared) return std::nullopt;
  Json message = Json::parse(*prepared, nullptr, false);
  // A refused or unparsable text, or one that is not an object, gives nullopt.
  if (!message.is_object()) return std::nullopt;
  return message["args"];
}

}  // namespace fuzz_calls
