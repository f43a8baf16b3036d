#pragma once
// The Book record: its compact JSON text, the reader of its JSON forms (object or ten-value
// array) with the reader's exact error texts, the add_book argument and the row form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "shell/expected.h"
#include "shell/invoke.h"
#include "shell/json.h"

namespace model {

struct Book {
  std::string id;
  std::string title;
  std::optional<std::string> author;
  std::string path;
  std::optional<std::string> cover;
  std::string format;
  std::int64_t size = 0;
  std::int64_t added_at = 0;
  std::int32_t current_page = 0;
  std::int32_t total_pages = 0;

  bool operator==(const Book&) const = default;
};

enum class BookField { id, title, author, path, cover, format, size, added_at, current_page, total_pages };
inline constexpr std::size_t kBookFieldCount = 10;

// Appends the compact JSON object.
void serialize_book(const Book& book, std::string& out);
// "[" objects joined by "," "]".
void serialize_books(const std::vector<Book>& books, std::string& out);
// Appends a JSON string with the record's escaping rules.
void append_json_string(std::string_view text, std::string& out);

std::string book_expected_text();  // "struct Book"
std::optional<BookField> book_field_from_key(std::string_view key);
shell::Expected<Book> book_from_json_object(const shell::Json& object);
shell::Expected<Book> book_from_json_value(const shell::Json& value);

// The `book` argument of add_book, or the shell's invalid-argument text.
shell::Expected<Book> read_book_argument(const shell::InvokeRequest& request);

// Steps the cursor once: nothing when no row is left, else the record of that row.
shell::Expected<std::optional<Book>> book_from_row(db::Statement& cursor);

}  // namespace model
