/*
 * Builds the SQL text for the books table from kBooksTable and runs each statement with bound
 * values. The SELECT and RETURNING lists follow kBooksTable's column order, which book_from_row
 * reads by position. insert_book_statement leaves out the author and cover columns when the book
 * has none, so it yields one of four texts depending on which of the two are present. insert_book
 * must bind with the same skips.
 */
#include "model/book_statements.h"

#include "model/schema.h"

namespace model {
namespace {

using shell::Expected;

// Each column is qualified by the table name, because these lists feed the SELECT.
std::string books_select_list() {
  std::string list;
  for (std::size_t i = 0; i < kBooksTable.column_count; ++i) {
    if (i) list.append(", ");
    list.append(qualified_name(kBooksTable.name, kBooksTable.columns[i]));
  }
  return list;
}

// Unqualified column names, for the INSERT's RETURNING clause.
std::string books_returning_list() {
  std::string list;
  for (std::size_t i = 0; i < kBooksTable.column_count; ++i) {
    if (i) list.append(", ");
    list.append(quote_name(kBooksTable.columns[i]));
  }
  return list;
}

std::string where_id() {
  return " WHERE (" + qualified_name(kBooksTable.name, "id") + " = ?)";
}

}  // namespace

// A column left out here is not named in the INSERT, so the table's own default applies to it.
std::string insert_book_statement(const Book& book) {
  std::string columns, values;
  for (std::size_t i = 0; i < kBooksTable.column_count; ++i) {
    auto field = static_cast<BookField>(i);
    // Uses column index i as a BookField, so kBooksTable.columns must follow the enum order. A
    // book with no author and no cover names 8 columns with 8 placeholders.
    if ((field == BookField::author && !book.author) || (field == BookField::cover && !book.cover)) continue;
    if (!columns.empty()) {
      columns.append(", ");
      values.append(", ");
    }
    columns.append(quote_name(kBooksTable.columns[i]));
    values.push_back('?');
  }
  return "INSERT INTO " + quote_name(kBooksTable.name) + " (" + columns + ") VALUES (" + values +
         ") RETURNING " + books_returning_list();
}

std::string select_books_statement() {
  return "SELECT " + books_select_list() + " FROM " + quote_name(kBooksTable.name);
}

std::string delete_book_statement() {
  return "DELETE FROM " + quote_name(kBooksTable.name) + where_id();
}

std::string update_progress_statement() {
  return "UPDATE " + quote_name(kBooksTable.name) + " SET " + quote_name("current_page") + " = ?, " +
         quote_name("total_pages") + " = ?" + where_id();
}

std::string book_path_statement() {
  return "SELECT 1 FROM " + quote_name(kBooksTable.name) + " WHERE (" +
         qualified_name(kBooksTable.name, "path") + " = ?) LIMIT 1";
}

Expected<Book> insert_book(db::Connection& connection, const Book& book) {
  std::string sql = insert_book_statement(book);
  auto turn = connection.write_turn();  // held until the statement is done and committed
  if (!turn) return shell::fail(turn.error());
  auto stmt = connection.cached(sql, sql);
  if (!stmt) return shell::fail(stmt.error());
  // Binding order must match the column list from insert_book_statement, with the same skips for
  // absent author and cover. The index counts placeholders from 1.
  int index = 0;
  Expected<void> bound;
  // After the first failed bind the remaining ones are skipped, and bound keeps that first error.
  auto text = [&](std::string_view value) {
    if (bound) bound = stmt->bind_text(++index, value);
  };
  text(book.id);
  text(book.title);
  if (book.author) text(*book.author);
  text(book.path);
  if (book.cover) text(*book.cover);
  text(book.format);
  if (bound) bound = stmt->bind_int64(++index, book.size);
  if (bound) bound = stmt->bind_int64(++index, book.added_at);
  if (bound) bound = stmt->bind_int32(++index, book.current_page);
  if (bound) bound = stmt->bind_int32(++index, book.total_pages);
  if (!bound) return shell::fail(bound.error());

  // The first step runs the insert and yields the RETURNING row, read back through book_from_row.
  auto row = book_from_row(*stmt);
  if (!row) return shell::fail(row.error());
  // A step that returns no row is reported as "Record not found".
  if (!*row) return shell::fail("Record not found");
  // Finish the statement so that the insert is complete before the cached handle is reset.
  if (auto done = stmt->execute(); !done) return shell::fail(done.error());
  return std::move(**row);
}

Expected<db::Statement> load_books(db::Connection& connection) {
  // Function-local static: the text is built on first use and reused by later calls.
  static const std::string sql = select_books_statement();
  return connection.cached("select_books", sql);
}

Expected<int> execute_delete_book(db::Connection& connection, std::string_view id) {
  static const std::string sql = delete_book_statement();
  auto turn = connection.write_turn();
  if (!turn) return shell::fail(turn.error());
  auto stmt = connection.cached("delete_book", sql);
  if (!stmt) return shell::fail(stmt.error());
  if (auto bound = stmt->bind_text(1, id); !bound) return shell::fail(bound.error());
  return stmt->execute();
}

// Stepping once is enough, because the statement has LIMIT 1. The result is true exactly when some
// row matched the path.
Expected<bool> is_book_path(db::Connection& connection, std::string_view path) {
  static const std::string sql = book_path_statement();
  auto stmt = connection.cached("book_path", sql);
  if (!stmt) return shell::fail(stmt.error());
  if (auto bound = stmt->bind_text(1, path); !bound) return shell::fail(bound.error());
  auto row = stmt->step();
  if (!row) return shell::fail(row.error());
  return *row;  // the borrowed statement is reset as it goes
}

Expected<int> execute_update_progress(db::Connection& connection, std::string_view id,
                                      std::int32_t current_page, std::int32_t total_pages) {
  static const std::string sql = update_progress_statement();
  auto turn = connection.write_turn();
  if (!turn) return shell::fail(turn.error());
  auto stmt = connection.prepare(sql);  // prepared for this call, finalized after it
  if (!stmt) return shell::fail(stmt.error());
  // The placeholders are current_page and total_pages in the SET clause, then id in the WHERE
  // clause.
  Expected<void> bound = stmt->bind_int32(1, current_page);
  if (bound) bound = stmt->bind_int32(2, total_pages);
  if (bound) bound = stmt->bind_text(3, id);
  if (!bound) return shell::fail(bound.error());
  return stmt->execute();
}

}  // namespace model
