#pragma once
// The three statements on each companion cache table: find the first row of a key, delete every
// row of a key, insert one row. Times are stored as text "%F %T%.f" in UTC.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace model {

using CacheTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ArchivistCacheRow {
  std::string id;
  std::string book_id;
  std::string archive_json;
  CacheTime updated_at;
};

struct CartographerCacheRow {
  std::string id;
  std::string context_hash;
  std::string graph_data;
  CacheTime created_at;
};

// "2025-12-09 14:03:27", with ".250", ".123456" or ".123456700" when the time has a fraction.
std::string format_cache_time(CacheTime time);
// Accepts that form (a "T" in place of the blank too, any fraction of 1 to 9 digits).
std::optional<CacheTime> parse_cache_time(std::string_view text);

std::string select_archivist_cache_statement();
std::string delete_archivist_cache_statement();
std::string insert_archivist_cache_statement();
std::string select_cartographer_cache_statement();
std::string delete_cartographer_cache_statement();
std::string insert_cartographer_cache_statement();

shell::Expected<std::optional<ArchivistCacheRow>> find_archivist_cache(db::Connection& connection,
                                                                       std::string_view book_id);
shell::Expected<std::optional<CartographerCacheRow>> find_cartographer_cache(db::Connection& connection,
                                                                             std::string_view context_hash);
shell::Expected<int> execute_delete_archivist_cache(db::Connection& connection, std::string_view book_id);
shell::Expected<int> execute_delete_cartographer_cache(db::Connection& connection,
                                                       std::string_view context_hash);
shell::Expected<int> execute_insert_archivist_cache(db::Connection& connection, const ArchivistCacheRow& row);
shell::Expected<int> execute_insert_cartographer_cache(db::Connection& connection,
                                                       const CartographerCacheRow& row);

}  // namespace model
