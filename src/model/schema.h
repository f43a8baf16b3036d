#pragma once
// The program's tables and columns as the statements name them, and the SQL name helpers.
#include <array>
#include <string>
#include <string_view>

namespace model {

struct TableDescription {
  std::string_view name;
  std::array<std::string_view, 10> columns;
  std::size_t column_count;
};

inline constexpr TableDescription kBooksTable{
    "books",
    {"id", "title", "author", "path", "cover", "format", "size", "added_at", "current_page", "total_pages"},
    10};
inline constexpr TableDescription kArchivistCacheTable{
    "archivist_cache", {"id", "book_id", "archive_json", "updated_at"}, 4};
inline constexpr TableDescription kCartographerCacheTable{
    "cartographer_cache", {"id", "context_hash", "graph_data", "created_at"}, 4};

// A name in backticks, a backtick inside it doubled.
std::string quote_name(std::string_view name);
// `table`.`column`
std::string qualified_name(std::string_view table, std::string_view column);

}  // namespace model
