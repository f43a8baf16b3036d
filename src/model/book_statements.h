#pragma once
// The four statements on `books`. Names are quoted, values always bound; the INSERT with
// RETURNING is cached per text, the SELECT and DELETE per kind, the UPDATE prepared per call.
// Each write waits for the pool's write turn (Connection::write_turn) before it runs.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "model/book.h"

namespace model {

std::string insert_book_statement(const Book& book);
std::string select_books_statement();
std::string delete_book_statement();
std::string update_progress_statement();
std::string book_path_statement();

// The stored record as the INSERT's RETURNING row gives it back.
shell::Expected<Book> insert_book(db::Connection& connection, const Book& book);
// A cursor before the first row of every book; step it with book_from_row.
shell::Expected<db::Statement> load_books(db::Connection& connection);
// Rows deleted (0 or 1).
shell::Expected<int> execute_delete_book(db::Connection& connection, std::string_view id);
// Whether a stored book has exactly this path.
shell::Expected<bool> is_book_path(db::Connection& connection, std::string_view path);
// Rows changed (0 or 1).
shell::Expected<int> execute_update_progress(db::Connection& connection, std::string_view id,
                                             std::int32_t current_page, std::int32_t total_pages);

}  // namespace model
