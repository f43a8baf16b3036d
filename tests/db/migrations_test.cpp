// The migration runner on empty, current, foreign and half-migrated files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/migrations.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// Throws instead of asserting, because gtest's ASSERT macros can only be used in functions that
// return void.
std::unique_ptr<db::Connection> open(const TempFolder& folder) {
  auto connection = db::Connection::open(folder.file("library.db"));
  if (!connection) throw std::runtime_error(connection.error());
  return std::move(*connection);
}

std::string single(db::Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return "<" + stmt.error() + ">";
  auto row = stmt->step();
  if (!row || !*row) return "<none>";
  return std::string(stmt->column_text(0));
}

// Reads the whole file in binary, so a refused run can be shown to have changed no byte.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A version is the name's date-time prefix with the hyphens removed and the suffix after "_"
// dropped: "2024-11-26-000000_create_books" becomes "20241126000000".
TEST(Migrations, VersionIsNameDateWithoutHyphens) {
  EXPECT_EQ(db::migration_version("2024-11-26-000000_create_books"), "20241126000000");
  ASSERT_EQ(db::builtin_migrations().size(), 4u);
  EXPECT_EQ(db::builtin_migrations()[3].name, "2025-12-06-160000_create_archivist_cache");
  EXPECT_NE(db::builtin_migrations()[3].up.find("CREATE INDEX idx_archivist_cache_book_id"),
            std::string::npos);
}

TEST(Migrations, EmptyThenCurrentDatabase) {
  TempFolder folder;
  auto c = open(folder);
  // The first run returns the versions it applied, in the order of the list.
  auto first = db::run_pending_migrations(*c, db::builtin_migrations());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (std::vector<std::string>{"20241126000000", "20251130120000", "20251130183000",
                                              "20251206160000"}));
  EXPECT_EQ(single(*c, "SELECT count(*) FROM applied_migrations"), "4");
  EXPECT_EQ(
      single(*c,
             "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type IN ('table','index') "
             "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
      "applied_migrations,archivist_cache,books,cartographer_cache,highlights,idx_archivist_cache_book_id");
  // run_on is stored as text of 19 characters.
  EXPECT_EQ(single(*c, "SELECT length(run_on) FROM applied_migrations LIMIT 1"), "19");

  // A second run over a current file applies nothing and records no duplicate rows.
  auto second = db::run_pending_migrations(*c, db::builtin_migrations());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(single(*c, "SELECT count(*) FROM applied_migrations"), "4");
}

// A recorded version that the list does not contain is neither an error nor a reason to re-run
// anything.
TEST(Migrations, UnknownRecordedVersionIsIgnored) {
  TempFolder folder;
  auto c = open(folder);
  ASSERT_TRUE(db::run_pending_migrations(*c, db::builtin_migrations()));
  ASSERT_TRUE(c->execute_batch("INSERT INTO applied_migrations (version) VALUES ('20990101000000')"));
  auto again = db::run_pending_migrations(*c, db::builtin_migrations());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
}

TEST(Migrations, FailedMigrationRollsBackAndStopsLaterOnes) {
  TempFolder folder;
  auto c = open(folder);
  // The fields are name, up SQL, an empty down SQL and a flag. The second migration's second
  // statement is malformed, so its valid first statement must be undone with it.
  std::vector<db::Migration> set = {
      {"2024-01-01-000000_one", "CREATE TABLE one (x INTEGER);", "", true},
      {"2024-01-02-000000_two", "CREATE TABLE two (x INTEGER); CREATE TABLE broken (;", "", true},
      {"2024-01-03-000000_three", "CREATE TABLE three (x INTEGER);", "", true},
  };
  auto result = db::run_pending_migrations(*c, set);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("syntax error"), std::string::npos) << result.error();
  EXPECT_FALSE(c->in_transaction());
  // Only the first migration stays recorded. Table "two" is rolled back, and "three" is never
  // tried after the failure.
  EXPECT_EQ(single(*c, "SELECT group_concat(version) FROM applied_migrations"), "20240101000000");
  EXPECT_EQ(single(*c, "SELECT count(*) FROM sqlite_master WHERE name IN ('two', 'three')"), "0");
}

// A books table that the runner did not create must make it refuse before writing anything, not
// even its own bookkeeping table, which is why the file's bytes are compared.
TEST(Migrations, ForeignDatabaseIsRefusedAndLeftAsItWas) {
  TempFolder folder;
  {
    auto c = open(folder);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE books (id TEXT); INSERT INTO books VALUES ('mine');"));
  }
  std::string before = file_bytes(folder.file("library.db"));
  {
    auto c = open(folder);
    auto result = db::run_pending_migrations(*c, db::builtin_migrations());
    ASSERT_FALSE(result);
  }
  EXPECT_EQ(file_bytes(folder.file("library.db")), before);
}

}  // namespace
