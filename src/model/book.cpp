/*
 * Writes a Book as compact JSON and reads it back from a JSON object, a ten-value JSON array or a
 * database row. The two JSON readers share read_field, which picks the type check for each member
 * by its BookField. Because of that, the kFieldNames order, the BookField enum and the column
 * positions read by book_from_row must stay the same. The object reader records the fields it has
 * seen in a Draft, so it can refuse a repeated key and require every field except author and
 * cover. The array reader instead requires exactly ten elements. Failures return as
 * shell::Expected errors carrying the texts built here.
 */
#include "model/book.h"

#include <array>
#include <charconv>
#include <climits>

#include "shell/args.h"

namespace model {
namespace {

using shell::Expected;
using shell::Json;

// Indexed by BookField value and, in book_from_row, by column number, so its order must match the
// enum and the selected columns.
constexpr std::array<std::string_view, kBookFieldCount> kFieldNames = {
    "id", "title", "author", "path", "cover", "format", "size", "added_at", "current_page", "total_pages"};

void append_key(std::string_view key, std::string& out) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

// Twenty-four characters hold any int64 in decimal, since the longest value, INT64_MIN, needs 20
// with its sign. So to_chars succeeds here, and result.ptr marks the end of the digits.
void append_int(std::int64_t value, std::string& out) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// An absent value is written as JSON null, so the author and cover keys always appear in the
// output.
void append_optional(const std::optional<std::string>& value, std::string& out) {
  if (value)
    append_json_string(*value, out);
  else
    out.append("null");
}

// The partly read record while the fields are visited.
struct Draft {
  Book book;
  // One flag per BookField index, set as each key is read. It is used to refuse a repeated key
  // and, after the loop, to find required fields that never appeared.
  std::array<bool, kBookFieldCount> seen{};
};

// Stores one JSON value into the Book member chosen by field, after checking its type. On a
// failure the book may be partly written, and both callers then return the error and drop the
// book.
Expected<void> read_field(BookField field, const Json& value, Book& book) {
  auto text = [&](std::string& into) -> Expected<void> {
    if (!value.is_string()) return shell::fail(shell::invalid_type_text(value, shell::kExpectedString));
    into = value.get<std::string>();
    return {};
  };
  // Null clears the optional, so a null author or cover reads as absent instead of failing the
  // type check.
  auto optional_text = [&](std::optional<std::string>& into) -> Expected<void> {
    if (value.is_null()) {
      into.reset();
      return {};
    }
    if (!value.is_string()) return shell::fail(shell::invalid_type_text(value, shell::kExpectedString));
    into = value.get<std::string>();
    return {};
  };
  // read_json_integer does the range check, so a value outside the bounds fails with reading.error
  // instead of being stored.
  auto int64 = [&](std::int64_t& into) -> Expected<void> {
    auto reading = shell::read_json_integer(value, LLONG_MIN, LLONG_MAX, shell::kExpectedI64);
    if (!reading.ok) return shell::fail(reading.error);
    into = reading.value;
    return {};
  };
  // The INT32 bounds make the narrowing cast below lossless. For example, 3000000000 is refused
  // instead of wrapping to a negative page number.
  auto int32 = [&](std::int32_t& into) -> Expected<void> {
    auto reading = shell::read_json_integer(value, INT32_MIN, INT32_MAX, shell::kExpectedI32);
    if (!reading.ok) return shell::fail(reading.error);
    into = static_cast<std::int32_t>(reading.value);
    return {};
  };
  switch (field) {
    case BookField::id:
      return text(book.id);
    case BookField::title:
      return text(book.title);
    case BookField::author:
      return optional_text(book.author);
    case BookField::path:
      return text(book.path);
    case BookField::cover:
      return optional_text(book.cover);
    case BookField::format:
      return text(book.format);
    case BookField::size:
      return int64(book.size);
    case BookField::added_at:
      return int64(book.added_at);
    case BookField::current_page:
      return int32(book.current_page);
    case BookField::total_pages:
      return int32(book.total_pages);
  }
  // Reached only for a value outside the enum's ten members, and it leaves the book unchanged.
  return {};
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// Reads the values by position in BookField order, and author and cover may be null but must still
// be present. Elements are checked before the length, so a type error in the first ten outranks a
// length error. A 9-element array whose values all check out fails with "invalid length 9,
// expected struct Book with 10 elements". An 11-element array fails with "invalid length 11,
// expected fewer elements in array" after its first ten elements are read.
Expected<Book> book_from_json_array(const Json& array) {
  Book book;
  std::size_t length = array.size();
  for (std::size_t i = 0; i < length && i < kBookFieldCount; ++i) {
    if (auto read = read_field(static_cast<BookField>(i), array[i], book); !read)
      return shell::fail(read.error());
  }
  if (length < kBookFieldCount)
    return shell::fail(invalid_length_text(length, "struct Book with 10 elements"));
  if (length > kBookFieldCount) return shell::fail(invalid_length_text(length, "fewer elements in array"));
  return book;
}

}  // namespace

// Escapes only the quote, the backslash and bytes below 0x20. Bytes 0x80 and above pass through
// unchanged, so UTF-8 text is copied as it is. Runs of bytes that need no escape are appended in
// one piece, from run_start up to the byte being escaped.
void append_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  // Flushes the run after the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text.substr(run_start));
  out.push_back('"');
}

// Appends to whatever out already holds. It writes all ten keys in enum order with no whitespace,
// and with quoted strings and bare integers.
void serialize_book(const Book& book, std::string& out) {
  out.push_back('{');
  append_key("id", out);
  append_json_string(book.id, out);
  out.push_back(',');
  append_key("title", out);
  append_json_string(book.title, out);
  out.push_back(',');
  append_key("author", out);
  append_optional(book.author, out);
  out.push_back(',');
  append_key("path", out);
  append_json_string(book.path, out);
  out.push_back(',');
  append_key("cover", out);
  append_optional(book.cover, out);
  out.push_back(',');
  append_key("format", out);
  append_json_string(book.format, out);
  out.push_back(',');
  append_key("size", out);
  append_int(book.size, out);
  out.push_back(',');
  append_key("added_at", out);
  append_int(book.added_at, out);
  out.push_back(',');
  append_key("current_page", out);
  append_int(book.current_page, out);
  out.push_back(',');
  append_key("total_pages", out);
  append_int(book.total_pages, out);
  out.push_back('}');
}

// An empty vector gives [].
void serialize_books(const std::vector<Book>& books, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < books.size(); ++i) {
    if (i) out.push_back(',');
    serialize_book(books[i], out);
  }
  out.push_back(']');
}

std::string book_expected_text() {
  return "struct Book";
}

// An exact, case-sensitive linear match over the ten names. An unknown key gives nullopt.
std::optional<BookField> book_field_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (kFieldNames[i] == key) return static_cast<BookField>(i);
  return std::nullopt;
}

Expected<Book> book_from_json_object(const Json& object) {
  Draft draft;
  // The parsed object holds its keys in ascending byte order, the order they are visited in.
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto field = book_field_from_key(it.key());
    // Unknown keys are skipped, not refused.
    if (!field) continue;
    auto index = static_cast<std::size_t>(*field);
    if (draft.seen[index]) return shell::fail("duplicate field `" + std::string(kFieldNames[index]) + "`");
    draft.seen[index] = true;
    if (auto read = read_field(*field, it.value(), draft.book); !read) return shell::fail(read.error());
  }
  // Author and cover are not required, so a missing one keeps its nullopt default.
  for (BookField required :
       {BookField::id, BookField::title, BookField::path, BookField::format, BookField::size,
        BookField::added_at, BookField::current_page, BookField::total_pages}) {
    auto index = static_cast<std::size_t>(required);
    if (!draft.seen[index]) return shell::fail("missing field `" + std::string(kFieldNames[index]) + "`");
  }
  return std::move(draft.book);
}

// Any other JSON kind, such as a number or a string, fails with the shell's invalid-type text
// naming struct Book.
Expected<Book> book_from_json_value(const Json& value) {
  if (value.is_object()) return book_from_json_object(value);
  if (value.is_array()) return book_from_json_array(value);
  return shell::fail(shell::invalid_type_text(value, book_expected_text()));
}

Expected<Book> read_book_argument(const shell::InvokeRequest& request) {
  return shell::read_argument_with<Book>(request, "book",
                                         [](const Json& value) { return book_from_json_value(value); });
}

// Reads columns 0 to 9 by position in BookField order, so the statement stepped must select them
// in that order. A step error is passed on, and a finished cursor gives an empty optional.
Expected<std::optional<Book>> book_from_row(db::Statement& cursor) {
  auto stepped = cursor.step();
  if (!stepped) return shell::fail(stepped.error());
  if (!*stepped) return std::optional<Book>{};

  // Only the first null-column error is kept, because each later required check returns early once
  // error is set.
  std::string error;
  auto required_text = [&](int column, std::string& into) {
    if (!error.empty()) return;
    if (cursor.column_is_null(column)) {
      error = "Error deserializing field '" + std::string(kFieldNames[column]) +
              "': Unexpected null for non-null column";
      return;
    }
    into.assign(cursor.column_text(column));
  };
  // Optional columns never set error: a null one just leaves the field empty.
  auto optional_text = [&](int column, std::optional<std::string>& into) {
    if (cursor.column_is_null(column))
      into.reset();
    else
      into.emplace(cursor.column_text(column));
  };
  // Numeric columns are only checked for null here. Their values are read only after all ten
  // checks have passed, in the lines below.
  auto required_number = [&](int column) {
    if (error.empty() && cursor.column_is_null(column))
      error = "Error deserializing field '" + std::string(kFieldNames[column]) +
              "': Unexpected null for non-null column";
  };

  Book book;
  required_text(0, book.id);
  required_text(1, book.title);
  optional_text(2, book.author);
  required_text(3, book.path);
  optional_text(4, book.cover);
  required_text(5, book.format);
  for (int column = 6; column < 10; ++column) required_number(column);
  if (!error.empty()) return shell::fail(error);
  book.size = cursor.column_int64(6);
  book.added_at = cursor.column_int64(7);
  book.current_page = cursor.column_int32(8);
  book.total_pages = cursor.column_int32(9);
  return std::optional<Book>(std::move(book));
}

}  // namespace model
