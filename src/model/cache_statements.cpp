/*
 * Reads, deletes and inserts rows of the two cache tables, each keyed by a text column, and stores
 * a time as text. The public functions only choose a table, a key column and a statement name,
 * then call the shared find_row, delete_rows and insert_row helpers to bind values and run the
 * statement. Times are written by format_cache_time and read back by parse_cache_time, and a
 * stored time that does not parse makes the whole lookup fail. Every write takes the connection's
 * write turn before it borrows its statement.
 */
#include "model/cache_statements.h"

#include <cstdio>

#include "model/schema.h"

namespace model {
namespace {

using shell::Expected;
using namespace std::chrono;

// Selects every column, qualified, with two placeholders: the key value and the row limit that
// find_row sets to 1.
std::string select_statement(const TableDescription& table, std::string_view key) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < table.column_count; ++i) {
    if (i) sql.append(", ");
    sql.append(qualified_name(table.name, table.columns[i]));
  }
  sql.append(" FROM ").append(quote_name(table.name));
  sql.append(" WHERE (").append(qualified_name(table.name, key)).append(" = ?) LIMIT ?");
  return sql;
}

std::string delete_statement(const TableDescription& table, std::string_view key) {
  return "DELETE FROM " + quote_name(table.name) + " WHERE (" + qualified_name(table.name, key) + " = ?)";
}

// Names every column with one placeholder each. insert_row binds four values in order, so each
// cache table's columns are taken as id, key, data and time.
std::string insert_statement(const TableDescription& table) {
  std::string columns, values;
  for (std::size_t i = 0; i < table.column_count; ++i) {
    if (i) {
      columns.append(", ");
      values.append(", ");
    }
    columns.append(quote_name(table.columns[i]));
    values.push_back('?');
  }
  return "INSERT INTO " + quote_name(table.name) + " (" + columns + ") VALUES (" + values + ")";
}

// Columns 0 to 3 of either cache table, before they are moved into the table's own row type.
struct RawRow {
  std::string id, key, data;
  CacheTime time;
};

Expected<std::optional<RawRow>> find_row(db::Connection& connection, const std::string& cache_key,
                                         const std::string& sql, std::string_view key) {
  auto stmt = connection.cached(cache_key, sql);
  if (!stmt) return shell::fail(stmt.error());
  Expected<void> bound = stmt->bind_text(1, key);
  // With the limit bound to 1, only the first matching row is read even if several rows share the
  // key.
  if (bound) bound = stmt->bind_int64(2, 1);
  if (!bound) return shell::fail(bound.error());
  auto stepped = stmt->step();
  if (!stepped) return shell::fail(stepped.error());
  // No matching row gives an empty optional, not an error.
  if (!*stepped) return std::optional<RawRow>{};
  RawRow row{std::string(stmt->column_text(0)),
             std::string(stmt->column_text(1)),
             std::string(stmt->column_text(2)),
             {}};
  // The stored time must match the strict format parse_cache_time accepts. Otherwise the lookup
  // fails with "Invalid datetime" followed by the stored text.
  auto time_text = stmt->column_text(3);
  auto time = parse_cache_time(time_text);
  if (!time) return shell::fail("Invalid datetime " + std::string(time_text));
  row.time = *time;
  return std::optional<RawRow>(std::move(row));
}

Expected<int> delete_rows(db::Connection& connection, const std::string& cache_key, const std::string& sql,
                          std::string_view key) {
  auto turn = connection.write_turn();  // nothing to wait for inside the caller's transaction
  if (!turn) return shell::fail(turn.error());
  auto stmt = connection.cached(cache_key, sql);
  if (!stmt) return shell::fail(stmt.error());
  if (auto bound = stmt->bind_text(1, key); !bound) return shell::fail(bound.error());
  return stmt->execute();
}

Expected<int> insert_row(db::Connection& connection, const std::string& sql, std::string_view id,
                         std::string_view key, std::string_view data, CacheTime time) {
  std::string time_text = format_cache_time(time);
  auto turn = connection.write_turn();
  if (!turn) return shell::fail(turn.error());
  // Cached under its SQL text, while find_row and delete_rows use a fixed statement name.
  auto stmt = connection.cached(sql, sql);
  if (!stmt) return shell::fail(stmt.error());
  Expected<void> bound = stmt->bind_text(1, id);
  if (bound) bound = stmt->bind_text(2, key);
  if (bound) bound = stmt->bind_text(3, data);
  if (bound) bound = stmt->bind_text(4, time_text);
  if (!bound) return shell::fail(bound.error());
  return stmt->execute();
}

// Reads exactly count ASCII digits, with no sign. It fails on a short text or any non-digit, and
// then leaves pos unchanged.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Consumes one expected character, or fails without moving pos.
bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Writes YYYY-MM-DD HH:MM:SS. When the fraction is nonzero it adds the shortest of 3, 6 or 9
// digits that holds it exactly. For example, 500000000 ns gives .500, 1500000 ns gives .001500 and
// 250 ns gives .000000250.
std::string format_cache_time(CacheTime time) {
  // floor, not truncation, keeps the time of day between 0 and 24 hours even for times before the
  // epoch.
  auto day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss<nanoseconds> clock{time - day};
  char buffer[48];
  int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                    static_cast<int>(clock.seconds().count()));
  std::string text(buffer, static_cast<std::size_t>(length));
  long long nanos = clock.subseconds().count();
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      length = std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      length = std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
    else
      length = std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
    text.append(buffer, static_cast<std::size_t>(length));
  }
  return text;
}

// Accepts a space or a T between the date and the time, and 1 to 9 fraction digits that are padded
// to nanoseconds, so .5 becomes 500000000 ns. A tenth fraction digit, a zone suffix or any other
// trailing text fails the end check.
std::optional<CacheTime> parse_cache_time(std::string_view text) {
  std::size_t pos = 0;
  int y, mo, d, h, mi, s;
  if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, d))
    return std::nullopt;
  if (pos >= text.size() || (text[pos] != ' ' && text[pos] != 'T')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, s))
    return std::nullopt;
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    // A dot with no digits after it is refused.
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  if (pos != text.size()) return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // date.ok() rejects month 13 or a day past the month's end, and a seconds value of 60 is refused
  // as well.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return CacheTime{sys_days{date}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} +
                   nanoseconds{nanos}};
}

// Archivist rows are keyed by book_id, cartographer rows by context_hash.
std::string select_archivist_cache_statement() {
  return select_statement(kArchivistCacheTable, "book_id");
}
std::string delete_archivist_cache_statement() {
  return delete_statement(kArchivistCacheTable, "book_id");
}
std::string insert_archivist_cache_statement() {
  return insert_statement(kArchivistCacheTable);
}
std::string select_cartographer_cache_statement() {
  return select_statement(kCartographerCacheTable, "context_hash");
}
std::string delete_cartographer_cache_statement() {
  return delete_statement(kCartographerCacheTable, "context_hash");
}
std::string insert_cartographer_cache_statement() {
  return insert_statement(kCartographerCacheTable);
}

Expected<std::optional<ArchivistCacheRow>> find_archivist_cache(db::Connection& connection,
                                                                std::string_view book_id) {
  static const std::string sql = select_archivist_cache_statement();
  // The name passed here keys the connection's cached statement, and each query passes its own
  // name.
  auto row = find_row(connection, "select_archivist_cache", sql, book_id);
  if (!row) return shell::fail(row.error());
  if (!*row) return std::optional<ArchivistCacheRow>{};
  auto& raw = **row;
  return std::optional<ArchivistCacheRow>(
      ArchivistCacheRow{std::move(raw.id), std::move(raw.key), std::move(raw.data), raw.time});
}

Expected<std::optional<CartographerCacheRow>> find_cartographer_cache(db::Connection& connection,
                                                                      std::string_view context_hash) {
  static const std::string sql = select_cartographer_cache_statement();
  auto row = find_row(connection, "select_cartographer_cache", sql, context_hash);
  if (!row) return shell::fail(row.error());
  if (!*row) return std::optional<CartographerCacheRow>{};
  auto& raw = **row;
  return std::optional<CartographerCacheRow>(
      CartographerCacheRow{std::move(raw.id), std::move(raw.key), std::move(raw.data), raw.time});
}

Expected<int> execute_delete_archivist_cache(db::Connection& connection, std::string_view book_id) {
  static const std::string sql = delete_archivist_cache_statement();
  return delete_rows(connection, "delete_archivist_cache", sql, book_id);
}

Expected<int> execute_delete_cartographer_cache(db::Connection& connection, std::string_view context_hash) {
  static const std::string sql = delete_cartographer_cache_statement();
  return delete_rows(connection, "delete_cartographer_cache", sql, context_hash);
}

Expected<int> execute_insert_archivist_cache(db::Connection& connection, const ArchivistCacheRow& row) {
  static const std::string sql = insert_archivist_cache_statement();
  // The row's fields fill insert_row's id, key, data and time slots, in the table's column order.
  return insert_row(connection, sql, row.id, row.book_id, row.archive_json, row.updated_at);
}

Expected<int> execute_insert_cartographer_cache(db::Connection& connection, const CartographerCacheRow& row) {
  static const std::string sql = insert_cartographer_cache_statement();
  return insert_row(connection, sql, row.id, row.context_hash, row.graph_data, row.created_at);
}

}  // namespace model
