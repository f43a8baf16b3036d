// The statements on `books` and on the two cache tables, against a migrated file.
#include <gtest/gtest.h>

#include "model/book_statements.h"
#include "model/cache_statements.h"
#include "test_support.h"

namespace {

using model::Book;
using namespace testing_support;
using namespace std::chrono;

// Builds a Book whose fields are all fixed except id, author and cover. Author and cover stay
// empty optionals unless given, and that choice changes the INSERT text (see AreExact). The size
// of 5'000'000'000 is above the 32-bit range, so reading it back as "5000000000" shows the value
// keeps all 64 bits through the insert.
Book book_with(std::string id, std::optional<std::string> author = std::nullopt,
               std::optional<std::string> cover = std::nullopt) {
  Book book;
  book.id = std::move(id);
  book.title = "Title";
  book.author = std::move(author);
  book.path = "/books/title.epub";
  book.cover = std::move(cover);
  book.format = "epub";
  book.size = 5'000'000'000;
  book.added_at = 4'102'444'800;
  book.current_page = 3;
  book.total_pages = 9;
  return book;
}

// Each test gets its own temporary folder and a pool over a freshly migrated library.db in it.
// folder is declared before pool, so it is already built when migrated_pool uses it.
class Statements : public ::testing::Test {
 protected:
  TempFolder folder;
  db::DbPool pool = migrated_pool(folder);
};

// Pins the exact SQL texts. The INSERT names only the columns whose optional is set: with author
// and cover it binds ten values, without them eight. RETURNING always names all ten columns, so
// both forms give back a full row.
TEST(StatementTexts, AreExact) {
  EXPECT_EQ(model::insert_book_statement(book_with("a", "x", "y")),
            "INSERT INTO `books` (`id`, `title`, `author`, `path`, `cover`, `format`, `size`, `added_at`, "
            "`current_page`, `total_pages`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING `id`, `title`, "
            "`author`, "
            "`path`, `cover`, `format`, `size`, `added_at`, `current_page`, `total_pages`");
  EXPECT_EQ(
      model::insert_book_statement(book_with("a")),
      "INSERT INTO `books` (`id`, `title`, `path`, `format`, `size`, `added_at`, `current_page`, "
      "`total_pages`) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING `id`, `title`, `author`, `path`, `cover`, `format`, `size`, "
      "`added_at`, `current_page`, `total_pages`");
  EXPECT_EQ(
      model::select_books_statement(),
      "SELECT `books`.`id`, `books`.`title`, `books`.`author`, `books`.`path`, `books`.`cover`, "
      "`books`.`format`, `books`.`size`, `books`.`added_at`, `books`.`current_page`, `books`.`total_pages` "
      "FROM `books`");
  EXPECT_EQ(model::delete_book_statement(), "DELETE FROM `books` WHERE (`books`.`id` = ?)");
  EXPECT_EQ(model::update_progress_statement(),
            "UPDATE `books` SET `current_page` = ?, `total_pages` = ? WHERE (`books`.`id` = ?)");
  // The row limit of the archivist lookup is a bound parameter, not a literal in the text.
  EXPECT_EQ(model::select_archivist_cache_statement(),
            "SELECT `archivist_cache`.`id`, `archivist_cache`.`book_id`, `archivist_cache`.`archive_json`, "
            "`archivist_cache`.`updated_at` FROM `archivist_cache` WHERE (`archivist_cache`.`book_id` = ?) "
            "LIMIT ?");
  EXPECT_EQ(model::delete_cartographer_cache_statement(),
            "DELETE FROM `cartographer_cache` WHERE (`cartographer_cache`.`context_hash` = ?)");
  EXPECT_EQ(model::insert_cartographer_cache_statement(),
            "INSERT INTO `cartographer_cache` (`id`, `context_hash`, `graph_data`, `created_at`) VALUES (?, "
            "?, ?, ?)");
}

// A Book without an author is stored as NULL, while an author of "" is stored as an empty string.
// insert_book gives back the row that RETURNING read, and it equals the Book passed in.
TEST_F(Statements, InsertReturnsStoredRecordAndKeepsEmptyAuthor) {
  auto connection = pool.get();
  ASSERT_TRUE(connection);
  auto bare = model::insert_book(**connection, book_with("bare"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, book_with("bare"));
  auto empty_author = model::insert_book(**connection, book_with("empty", ""));
  ASSERT_TRUE(empty_author) << empty_author.error();
  ASSERT_TRUE(empty_author->author);
  EXPECT_EQ(*empty_author->author, "");
  // scalar checks out its own connection from the pool, so these reads see only what the insert
  // left in the file.
  EXPECT_EQ(scalar(pool, "SELECT author IS NULL FROM books WHERE id = 'bare'"), "1");
  EXPECT_EQ(scalar(pool, "SELECT author FROM books WHERE id = 'empty'"), "");
  EXPECT_EQ(scalar(pool, "SELECT size FROM books WHERE id = 'bare'"), "5000000000");
}

// prepare_count counts prepares on this one connection. The two INSERT texts (with an author and
// without one) are each prepared once and then reused, so three inserts cost two prepares. The
// update is prepared again on each call, so two more calls give 2 + 2 = 4.
TEST_F(Statements, InsertStatementsArePreparedOncePerText) {
  auto connection = pool.get();
  ASSERT_TRUE(connection);
  auto before = (*connection)->prepare_count();
  ASSERT_TRUE(model::insert_book(**connection, book_with("1", "a")));
  ASSERT_TRUE(model::insert_book(**connection, book_with("2")));
  ASSERT_TRUE(model::insert_book(**connection, book_with("3", "b")));
  EXPECT_EQ((*connection)->prepare_count() - before, 2u);
  // The UPDATE is prepared for each call.
  ASSERT_TRUE(model::execute_update_progress(**connection, "1", 1, 2));
  ASSERT_TRUE(model::execute_update_progress(**connection, "1", 1, 2));
  EXPECT_EQ((*connection)->prepare_count() - before, 4u);
}

// Inserting an id a second time fails with SQLite's unique-constraint message. The first row, with
// author "first", stays the only row.
TEST_F(Statements, DuplicateIdFailsAndKeepsStoredRow) {
  auto connection = pool.get();
  ASSERT_TRUE(model::insert_book(**connection, book_with("same", "first")));
  auto again = model::insert_book(**connection, book_with("same", "second"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "UNIQUE constraint failed: books.id");
  EXPECT_EQ(scalar(pool, "SELECT author FROM books WHERE id = 'same'"), "first");
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM books"), "1");
}

// load_books returns a cursor, and each book_from_row call steps it once; an empty optional marks
// the end, and on an empty table the first call already returns one. Update and delete give the
// count of rows they touched.
TEST_F(Statements, LoadDeleteAndUpdate) {
  auto connection = pool.get();
  {
    auto cursor = model::load_books(**connection);
    ASSERT_TRUE(cursor);
    auto row = model::book_from_row(*cursor);
    ASSERT_TRUE(row);
    EXPECT_FALSE(*row);
  }
  ASSERT_TRUE(model::insert_book(**connection, book_with("Abc")));
  EXPECT_EQ(*model::execute_update_progress(**connection, "abc", 1, 1), 0);  // case counts
  // A negative page count is stored and read back unchanged, so neither the statement nor the
  // schema limits its range.
  EXPECT_EQ(*model::execute_update_progress(**connection, "Abc", 7, -3), 1);
  {
    auto cursor = model::load_books(**connection);
    auto row = model::book_from_row(*cursor);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->current_page, 7);
    EXPECT_EQ((*row)->total_pages, -3);
    EXPECT_EQ((*row)->title, "Title");
  }
  // An empty id matches no row. Deleting the same id twice gives 1 and then 0.
  EXPECT_EQ(*model::execute_delete_book(**connection, ""), 0);
  EXPECT_EQ(*model::execute_delete_book(**connection, "Abc"), 1);
  EXPECT_EQ(*model::execute_delete_book(**connection, "Abc"), 0);
}

TEST_F(Statements, DeletingBookCascadesToHighlightsNotArchive) {
  auto connection = pool.get();
  ASSERT_TRUE(model::insert_book(**connection, book_with("b1")));
  // The highlights insert gives all seven columns by position. The archivist_cache insert leaves
  // out updated_at, so that column takes its default.
  ASSERT_TRUE((*connection)
                  ->execute_batch(
                      "INSERT INTO highlights VALUES ('h1', 'b1', 'cfi', 'text', 'gold', NULL, 1);"
                      "INSERT INTO archivist_cache (id, book_id, archive_json) VALUES ('a1', 'b1', '{}');"));
  // After the book is deleted, its highlight goes with it, while the archivist_cache row that
  // names b1 stays in place.
  ASSERT_EQ(*model::execute_delete_book(**connection, "b1"), 1);
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM highlights"), "0");
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM archivist_cache"), "1");
}

TEST_F(Statements, RowWithNullInRequiredColumnFails) {
  auto connection = pool.get();
  // The ten constant columns follow the order of the books columns. NULL in the second column
  // (title) is enough to make book_from_row fail, and the error names that field. The third column
  // (author) may be NULL.
  auto stmt = (*connection)->prepare("SELECT 'id', NULL, NULL, 'p', NULL, 'f', 1, 2, 3, 4");
  ASSERT_TRUE(stmt);
  auto row = model::book_from_row(*stmt);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error(), "Error deserializing field 'title': Unexpected null for non-null column");
}

// As the cases show, whole seconds are written with no fraction, and a fraction takes 3, 6 or 9
// digits (250ms gives .250, 123456700ns gives .123456700). Parsing also accepts a 'T' between date
// and time and a single fraction digit (.5 is 500ms). It rejects free text, month 13, and a dot
// with no digits after it.
TEST(CacheTime, FormatsAndParses) {
  auto base = sys_days{2025y / 12 / 9} + 14h + 3min + 27s;
  model::CacheTime whole{base};
  EXPECT_EQ(model::format_cache_time(whole), "2025-12-09 14:03:27");
  EXPECT_EQ(model::format_cache_time(whole + 250ms), "2025-12-09 14:03:27.250");
  EXPECT_EQ(model::format_cache_time(whole + 123456us), "2025-12-09 14:03:27.123456");
  EXPECT_EQ(model::format_cache_time(whole + 123456700ns), "2025-12-09 14:03:27.123456700");
  EXPECT_EQ(model::parse_cache_time("2025-12-09 14:03:27.123456700"), whole + 123456700ns);
  EXPECT_EQ(model::parse_cache_time("2025-12-09 14:03:27"), whole);
  EXPECT_EQ(model::parse_cache_time("2025-12-09T14:03:27.5"), whole + 500ms);
  EXPECT_FALSE(model::parse_cache_time("yesterday"));
  EXPECT_FALSE(model::parse_cache_time("2025-13-09 14:03:27"));
  EXPECT_FALSE(model::parse_cache_time("2025-12-09 14:03:27."));
}

// A missing book gives an empty optional rather than an error. Two rows may share one book_id. The
// lookup finds one of them, and the delete removes both. book_id is matched with case counted.
TEST_F(Statements, CacheRowsFindDeleteInsert) {
  auto connection = pool.get();
  auto& c = **connection;
  auto none = model::find_archivist_cache(c, "book");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  model::CacheTime when{sys_days{2025y / 12 / 9} + 14h + 3min + 27s + 500ms};
  // An empty payload and a 100,000-character payload are both stored. updated_at is kept as
  // formatted text, here with its three fraction digits.
  ASSERT_TRUE(model::execute_insert_archivist_cache(c, {"r1", "book", "", when}));
  ASSERT_TRUE(model::execute_insert_archivist_cache(c, {"r2", "book", std::string(100000, 'x'), when}));
  EXPECT_EQ(scalar(pool, "SELECT updated_at FROM archivist_cache WHERE id = 'r1'"),
            "2025-12-09 14:03:27.500");
  auto found = model::find_archivist_cache(c, "book");
  ASSERT_TRUE(found && *found);
  // Both rows carry the same `when`, so this check holds whichever of the two rows the lookup
  // returns.
  EXPECT_EQ((*found)->updated_at, when);
  EXPECT_FALSE(*model::find_archivist_cache(c, "BOOK"));
  EXPECT_EQ(*model::execute_delete_archivist_cache(c, "BOOK"), 0);
  EXPECT_EQ(*model::execute_delete_archivist_cache(c, "book"), 2);

  // context_hash is unique in cartographer_cache, so a second insert with the same hash fails. The
  // first row's graph_data is what the lookup still finds.
  ASSERT_TRUE(model::execute_insert_cartographer_cache(c, {"c1", "hash", "{\"nodes\":[]}", when}));
  auto duplicate = model::execute_insert_cartographer_cache(c, {"c2", "hash", "other", when});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: cartographer_cache.context_hash");
  auto graph = model::find_cartographer_cache(c, "hash");
  ASSERT_TRUE(graph && *graph);
  EXPECT_EQ((*graph)->graph_data, "{\"nodes\":[]}");
}

// Both inserts run as one batch. A row inserted without created_at gets the column default, and
// that default parses when read back. Text that is not a time makes the whole lookup fail with an
// "Invalid datetime" error.
TEST_F(Statements, CacheTimeColumnDefaultsReadBackAndBadTextFails) {
  exec(pool,
       "INSERT INTO cartographer_cache (id, context_hash, graph_data) VALUES ('d', 'default', 'g');"
       "INSERT INTO cartographer_cache VALUES ('x', 'broken', 'g', 'not a time');");
  auto connection = pool.get();
  auto defaulted = model::find_cartographer_cache(**connection, "default");
  ASSERT_TRUE(defaulted) << defaulted.error();
  EXPECT_TRUE(*defaulted);
  auto broken = model::find_cartographer_cache(**connection, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Invalid datetime not a time");
}

}  // namespace
