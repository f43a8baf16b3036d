// The library and reader commands, called directly with a fake application and a recording
// responder, over a real migrated database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "db/states.h"
#include "library/base64.h"
#include "library/commands.h"
#include "library/content.h"
#include "library/heap.h"
#include "model/book_statements.h"
#include "replies.h"
#include "shell/runtime.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using shell::Json;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Fixture giving each test its own temporary folder, a migrated database pool inside it and a
// FakeApp rooted at that folder. The members are declared folder, pool, app, so they are built in
// that order: the pool is created once the folder exists, and the app's constructor can read
// folder.path() even though it sits first in the initializer list.
class Commands : public ::testing::Test {
 protected:
  Commands() : app(folder.path().string()) {
    // Both states wrap the same pool, so cache and library commands share one database file; a
    // test that needs an app without state builds its own FakeApp, as MissingStateIsReported does.
    app.state().manage(CachePoolState{pool});
    app.state().manage(LibraryDbState{pool});
  }

  // Runs a command on the test thread, exactly as the shell would hand it a request: a fresh
  // Recording becomes the responder, request_for packs the name and JSON body, and the reply is
  // whatever await_only collects from that recording.
  template <class Command>
  shell::Reply call(Command command, const std::string& name, Json body) {
    auto recording = std::make_shared<Recording>();
    shell::InvokeRequest request = request_for(app, name, std::move(body), recording);
    command(request);
    return await_only(recording);
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = folder.file(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned. The file is only written, not stored in the library, so
    // the read commands refuse it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Stores a book row for path, so that the read commands serve it.
  std::string add_to_library(const std::string& path) {
    // Ids come from the counter, giving "book-1", "book-2" and so on, so the same path can be
    // stored more than once without hitting the id's unique constraint;
    // ReadBookContentEncodesWholeFile relies on this when it reuses "content.bin".
    model::Book book;
    book.id = "book-" + std::to_string(++added_);
    book.title = "Book";
    book.path = path;
    auto connection = pool.get();
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // value; a failure is recorded and the path is still handed back.
    EXPECT_TRUE(connection);
    if (connection) {
      EXPECT_TRUE(model::insert_book(connection->get(), book));
    }
    return path;
  }

  // Writes the file and stores it as a book in one step, for tests that read it back.
  std::string library_file(const std::string& name, const std::string& bytes) {
    return add_to_library(write_file(name, bytes));
  }

  // Counter behind the book ids; it only grows, so ids never repeat within one test.
  int added_ = 0;

  TempFolder folder;
  db::DbPool pool = migrated_pool(folder);
  FakeApp app;
};

// Checks that the reply failed and returns its JSON payload, which for a rejection is a single
// string of error text.
std::string rejection(const shell::Reply& reply) {
  EXPECT_FALSE(reply.ok) << reply.json;
  return Json::parse(reply.json).get<std::string>();
}

// Checks that the reply succeeded and returns its parsed JSON payload.
Json resolved(const shell::Reply& reply) {
  EXPECT_TRUE(reply.ok) << reply.json;
  return Json::parse(reply.json);
}

// A scan only proposes a record: it prints its progress, returns a book built from the file, and
// leaves the books table empty. The id must match the random version-4 UUID form (a 4 in the
// version nibble, 8, 9, a or b in the variant nibble), added_at must be within 5 seconds of now,
// and a second scan of the same file yields a new id.
TEST_F(Commands, ScanBookProposesRecordWithoutStoring) {
  std::string path = write_file("Dune.pdf", "0123456789");
  CaptureStdout();
  Json book = resolved(call(library::scan_book, "scan_book", {{"path", path}}));
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out, "Scanning book at path: \"" + path +
                     "\"\nMetadata retrieved. Size: 10\nParsed filename: Dune.pdf, "
                     "extension: pdf\nScan complete. Returning book object.\n");
  EXPECT_TRUE(
      std::regex_match(book["id"].get<std::string>(),
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(book["title"], "Dune.pdf");
  EXPECT_EQ(book["path"], path);
  EXPECT_EQ(book["format"], "pdf");
  EXPECT_EQ(book["size"], 10);
  EXPECT_TRUE(book["author"].is_null());
  EXPECT_TRUE(book["cover"].is_null());
  EXPECT_NEAR(book["added_at"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_EQ(book["current_page"], 0);
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM books"), "0");

  Json again = resolved(call(library::scan_book, "scan_book", {{"path", path}}));
  EXPECT_NE(again["id"], book["id"]);
}

// The format is the text after the last dot, with its case kept: "Atlas.tar.gz" gives "gz" and
// "Notes.PDF" gives "PDF", while "README" (no dot), ".hidden" (a leading dot only) and "ends."
// (nothing after the dot) all give an empty format. The title is always the whole file name.
TEST_F(Commands, ScanBookFormatKeepsExtensionAsWritten) {
  for (auto [name, format] : std::vector<std::pair<std::string, std::string>>{{"Atlas.tar.gz", "gz"},
                                                                              {"README", ""},
                                                                              {".hidden", ""},
                                                                              {"Notes.PDF", "PDF"},
                                                                              {"Report.docx", "docx"},
                                                                              {"ends.", ""}}) {
    Json book = resolved(call(library::scan_book, "scan_book", {{"path", write_file(name, "x")}}));
    EXPECT_EQ(book["title"], name);
    EXPECT_EQ(book["format"], format) << name;
  }
}

// Each refusal reports either the system error text with its number, as in "(os error 2)", or what
// kind of non-regular file the path names. Links are followed before the check, so a link to
// /dev/zero is reported as a character device, and two links pointing at each other give the loop
// error.
TEST_F(Commands, ScanBookRejectsMissingFolderAndFifo) {
  CaptureStdout();
  std::string missing = rejection(call(library::scan_book, "scan_book", {{"path", folder.file("nope.pdf")}}));
  EXPECT_EQ(missing, "No such file or directory (os error 2)");
  EXPECT_NE(GetCapturedStdout().find("Failed to get metadata: No such file or directory (os error 2)\n"),
            std::string::npos);

  EXPECT_EQ(rejection(call(library::scan_book, "scan_book", {{"path", folder.path().string()}})),
            "Is a directory (os error 21)");
  std::string fifo = folder.file("pipe.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(rejection(call(library::scan_book, "scan_book", {{"path", fifo}})),
            "Not a regular file: the path names a FIFO");
  EXPECT_EQ(rejection(call(library::scan_book, "scan_book", {{"path", "/dev/null"}})),
            "Not a regular file: the path names a character device");

  // Links to what is no book, and a loop of links, are refused with what they are.
  std::string zero = folder.file("zero.pdf"), loop = folder.file("loop.pdf"), back = folder.file("back.pdf");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(::symlink(back.c_str(), loop.c_str()), 0);
  ASSERT_EQ(::symlink(loop.c_str(), back.c_str()), 0);
  EXPECT_EQ(rejection(call(library::scan_book, "scan_book", {{"path", zero}})),
            "Not a regular file: the path names a character device");
  EXPECT_EQ(rejection(call(library::scan_book, "scan_book", {{"path", loop}})),
            "Too many levels of symbolic links (os error 40)");

  // A file above the reads' limit could never be opened: it is refused at import, with that reason.
  std::string huge = folder.file("huge.txt");
  { std::ofstream(huge, std::ios::binary) << ""; }
  // truncate makes a sparse file, so no gigabyte is written to disk. One byte over the limit gives
  // 1073741825 in the message against the limit of 1073741824, and at 159 the same file cut to
  // exactly the limit is accepted, so the limit is inclusive.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(library::kMaxContentBytes + 1)), 0);
  CaptureStdout();
  EXPECT_EQ(rejection(call(library::scan_book, "scan_book", {{"path", huge}})),
            "File too large to open: 1073741825 bytes (the limit is 1073741824 bytes)");
  EXPECT_NE(GetCapturedStdout().find("Not a book file: File too large to open: 1073741825 bytes"),
            std::string::npos);
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(library::kMaxContentBytes)), 0);
  EXPECT_TRUE(call(library::scan_book, "scan_book", {{"path", huge}}).ok) << "a file at the limit is a book";
}

// The printed path is quoted with its quotes and backslashes escaped: the name say "hi"\.txt shows
// up as say \"hi\"\\.txt inside the surrounding quotes.
TEST_F(Commands, ScanPathIsPrintedEscaped) {
  std::string path = write_file("say \"hi\"\\.txt", "x");
  CaptureStdout();
  resolved(call(library::scan_book, "scan_book", {{"path", path}}));
  EXPECT_NE(GetCapturedStdout().find("Scanning book at path: \"" + folder.path().string() +
                                     "/say \\\"hi\\\"\\\\.txt\""),
            std::string::npos);
}

// Every bad argument is refused with text naming the argument and the command, and nothing at all
// is printed, so arguments are checked before a command writes its first line. For example
// currentPage 2147483648 is one past the largest 32-bit signed integer and is refused as a value,
// while 2.5 and "3" are refused by type.
TEST_F(Commands, ArgumentErrorsRejectBeforeAnythingIsPrinted) {
  struct Case {
    void (*command)(const shell::InvokeRequest&);
    const char* name;
    Json body;
    std::string text;
  };
  std::vector<Case> cases = {
      {library::scan_book, "scan_book", Json::object(),
       "invalid args `path` for command `scan_book`: command scan_book missing required key path"},
      {library::scan_book,
       "scan_book",
       {{"path", 3}},
       "invalid args `path` for command `scan_book`: invalid type: integer `3`, expected path string"},
      {library::add_book,
       "add_book",
       {{"book", {{"id", "x"}}}},
       "invalid args `book` for command `add_book`: missing field `title`"},
      {library::delete_book,
       "delete_book",
       {{"id", nullptr}},
       "invalid args `id` for command `delete_book`: invalid type: null, expected a string"},
      {library::read_book_content, "read_book_content", Json::object(),
       "invalid args `path` for command `read_book_content`: command read_book_content missing required key "
       "path"},
      {library::read_book_bytes,
       "read_book_bytes",
       {{"path", 7}},
       "invalid args `path` for command `read_book_bytes`: invalid type: integer `7`, expected a string"},
      {library::update_progress,
       "update_progress",
       {{"id", "x"}, {"currentPage", 1}},
       "invalid args `totalPages` for command `update_progress`: command update_progress missing required "
       "key "
       "totalPages"},
      {library::update_progress,
       "update_progress",
       {{"id", "x"}, {"currentPage", 2147483648ll}, {"totalPages", 1}},
       "invalid args `currentPage` for command `update_progress`: invalid value: integer `2147483648`, "
       "expected i32"},
      {library::update_progress,
       "update_progress",
       {{"id", "x"}, {"currentPage", 2.5}, {"totalPages", 1}},
       "invalid args `currentPage` for command `update_progress`: invalid type: floating point `2.5`, "
       "expected i32"},
      {library::update_progress,
       "update_progress",
       {{"id", "x"}, {"currentPage", "3"}, {"totalPages", 1}},
       "invalid args `currentPage` for command `update_progress`: invalid type: string \"3\", expected i32"},
  };
  // Stdout is captured per case, so a line printed by any single command makes its own case fail,
  // naming that command.
  for (const auto& c : cases) {
    CaptureStdout();
    EXPECT_EQ(rejection(call(c.command, c.name, c.body)), c.text);
    EXPECT_EQ(GetCapturedStdout(), "") << c.name;
  }
}

// An app with no state registered, and a request built by hand rather than through call, so
// get_library finds no database and must fail with text naming the missing field and command.
TEST_F(Commands, MissingStateIsReported) {
  FakeApp bare(folder.path().string());
  auto recording = std::make_shared<Recording>();
  shell::InvokeRequest request;
  request.command = "get_library";
  request.app = &bare;
  request.responder = recording_responder(recording);
  library::get_library(request);
  EXPECT_EQ(
      rejection(await_only(recording)),
      "state not managed for field `db` on command `get_library`. The state must be registered before the "
      "command runs");
}

// The full life of a book: an empty list, a scan whose record is edited (current_page 5) and then
// stored exactly as sent, a second add refused by the unique id, progress updates, and deletes
// that leave the library empty again.
TEST_F(Commands, AddListUpdateDelete) {
  CaptureStdout();
  EXPECT_EQ(resolved(call(library::get_library, "get_library", Json::object())), Json::array());
  EXPECT_EQ(GetCapturedStdout(), "Fetching library...\nFound 0 books\n");

  Json scanned = resolved(call(library::scan_book, "scan_book", {{"path", write_file("Book.epub", "abc")}}));
  scanned["current_page"] = 5;
  CaptureStdout();
  Json stored = resolved(call(library::add_book, "add_book", {{"book", scanned}}));
  EXPECT_EQ(GetCapturedStdout(), "Attempting to add book to DB: Book.epub\nBook successfully added to DB.\n");
  EXPECT_EQ(stored, scanned);

  CaptureStdout();
  std::string duplicate = rejection(call(library::add_book, "add_book", {{"book", scanned}}));
  EXPECT_EQ(duplicate, "UNIQUE constraint failed: books.id");
  EXPECT_EQ(GetCapturedStdout(),
            "Attempting to add book to DB: Book.epub\nFailed to add book to DB: UNIQUE constraint failed: "
            "books.id\n");

  auto id = scanned["id"].get<std::string>();
  // Page 7 of 3 is stored as given, as the listing at 271 shows. An update for an unknown id also
  // resolves to null: changing no row is not an error here.
  EXPECT_TRUE(resolved(call(library::update_progress, "update_progress",
                            {{"id", id}, {"currentPage", 7}, {"totalPages", 3}}))
                  .is_null());
  EXPECT_TRUE(resolved(call(library::update_progress, "update_progress",
                            {{"id", "unknown"}, {"currentPage", 1}, {"totalPages", 1}}))
                  .is_null());
  Json listed = resolved(call(library::get_library, "get_library", Json::object()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["current_page"], 7);
  EXPECT_EQ(listed[0]["total_pages"], 3);

  CaptureStdout();
  // Deleting an empty id, which names no book, still resolves to null and prints the same two
  // lines as a real delete.
  EXPECT_TRUE(resolved(call(library::delete_book, "delete_book", {{"id", ""}})).is_null());
  EXPECT_TRUE(resolved(call(library::delete_book, "delete_book", {{"id", id}})).is_null());
  EXPECT_EQ(GetCapturedStdout(),
            "Deleting book with ID: \nBook deleted.\nDeleting book with ID: " + id + "\nBook deleted.\n");
  EXPECT_EQ(resolved(call(library::get_library, "get_library", Json::object())), Json::array());
}

// A second pool on the same database file with a 50 ms busy timeout, used by a second app, while
// the fixture's pool holds an exclusive transaction. A write through the second pool gives up
// after that timeout and rejects with the database engine's own text.
TEST_F(Commands, LockedDatabaseRejectsWithEngineText) {
  auto settings = fast_settings(2);
  settings.busy_timeout_ms = 50;
  auto short_pool = db::DbPool::build(folder.file("library.db"), settings);
  ASSERT_TRUE(short_pool);
  FakeApp other(folder.path().string());
  other.state().manage(LibraryDbState{*short_pool});
  auto holder = pool.get();
  // holder keeps its connection until the test ends, so the exclusive lock stays held until the
  // ROLLBACK at 311 releases it.
  ASSERT_TRUE((*holder)->execute_batch("BEGIN EXCLUSIVE"));

  // Readers never wait for the write-ahead log's writer; a second writer does.
  auto recording = std::make_shared<Recording>();
  shell::InvokeRequest request;
  request.command = "delete_book";
  request.body = shell::Json{{"id", "any"}};
  request.app = &other;
  request.responder = recording_responder(recording);
  library::delete_book(request);
  EXPECT_EQ(rejection(await_only(recording)), "database is locked");

  // A progress save that fails says so on the program's output.
  auto saved = std::make_shared<Recording>();
  // The same request is reused with a new command, body and responder; the app pointer set at 297
  // carries over.
  request.command = "update_progress";
  request.body = shell::Json{{"id", "any"}, {"currentPage", 3}, {"totalPages", 9}};
  request.responder = recording_responder(saved);
  CaptureStdout();
  library::update_progress(request);
  EXPECT_EQ(rejection(await_only(saved)), "database is locked");
  EXPECT_EQ(GetCapturedStdout(), "Failed to save progress: database is locked\n");
  ASSERT_TRUE((*holder)->execute_batch("ROLLBACK"));
}

// Adds that wait for the database keep no worker: with more of them waiting on another
// connection's write lock than there are worker threads, opening a book is still answered at once.
TEST_F(Commands, OpeningABookIsAnsweredWhileAddsWaitForTheDatabase) {
  // A connection for the held write lock, one for each add and one more: opening a book looks its
  // path up in the library, and must find a connection free whichever call takes one first.
  auto settings = fast_settings(shell::Runtime::instance().worker_threads() * 2 + 2);
  // The long timeouts keep the waiting adds blocked on the lock for the whole test instead of
  // failing with "database is locked" or failing to get a connection.
  settings.busy_timeout_ms = 30'000;
  settings.connection_timeout = std::chrono::milliseconds(30'000);
  TempFolder busy_folder;
  auto busy_pool = migrated_pool(busy_folder, settings);
  FakeApp busy_app(busy_folder.path().string());
  busy_app.state().manage(LibraryDbState{busy_pool});
  // Starts a command on the runtime instead of the test thread and returns its recording at once,
  // so many commands can be waiting together. The request is moved into the task by value, so it
  // outlives this call.
  auto spawn = [&](void (*command)(const shell::InvokeRequest&), const char* name, Json body) {
    auto recording = std::make_shared<Recording>();
    shell::spawn(
        [command, request = request_for(busy_app, name, std::move(body), recording)] { command(request); });
    return recording;
  };

  Json book = resolved(call(library::scan_book, "scan_book", {{"path", write_file("Book.pdf", "x")}}));
  std::string open_path = write_file("Open.epub", "foo");
  {
    model::Book stored;
    stored.id = "open";
    stored.path = open_path;
    auto writer = busy_pool.get();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(model::insert_book(writer->get(), stored));
  }
  auto holder = busy_pool.get();
  ASSERT_TRUE((*holder)->execute_batch("BEGIN EXCLUSIVE"));
  std::vector<std::shared_ptr<Recording>> adds;
  // Twice as many adds as there are worker threads, each with its own id so all of them can be
  // stored once the lock is released; the rows share one path.
  for (std::size_t i = 0; i < shell::Runtime::instance().worker_threads() * 2; ++i) {
    book["id"] = "book-" + std::to_string(i);
    adds.push_back(spawn(library::add_book, "add_book", {{"book", book}}));
  }
  auto opened = spawn(library::read_book_content, "read_book_content", {{"path", open_path}});
  // The read must answer while every add is still waiting. "Zm9v" is the base64 of the file's
  // bytes "foo", quoted as a JSON string.
  auto answer = await_only(opened);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "\"Zm9v\"");
  for (auto& add : adds) EXPECT_EQ(add->count(), 0u) << "an add finished while the write lock was held";

  ASSERT_TRUE((*holder)->execute_batch("ROLLBACK"));
  // After the rollback every add completes, so the table holds the 2 × worker_threads added rows
  // plus the "open" row.
  for (auto& add : adds) EXPECT_TRUE(await_only(add).ok);
  EXPECT_EQ(scalar(busy_pool, "SELECT count(*) FROM books"), std::to_string(adds.size() + 1));
}

// read_book_content returns the whole file as base64 and prints how many bytes it read. The table
// checks the padding: 1 byte gives two "=", 2 bytes give one, 3 bytes give none, and an empty file
// gives an empty string.
TEST_F(Commands, ReadBookContentEncodesWholeFile) {
  struct Case {
    std::string bytes;
    std::string base64;
  };
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foobar", "Zm9vYmFy"},
                                         {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="}}) {
    // Every case rewrites the same file and adds one more row for its path, so the read always
    // finds the path in the library.
    std::string path = library_file("content.bin", c.bytes);
    CaptureStdout();
    EXPECT_EQ(resolved(call(library::read_book_content, "read_book_content", {{"path", path}})), c.base64);
    EXPECT_EQ(GetCapturedStdout(), "Reading content from: " + path + "\nSuccessfully read " +
                                       std::to_string(c.bytes.size()) + " bytes\n");
  }
  // All byte values, across the encoder's 12-byte fast path and its tail.
  std::string expected =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
      "P0BBQkNERUZHSElKS0xNTk9QUVJ"
      "TVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
      "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaa"
      "nqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/"
      "g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr"
      "7/P3+/w==";
  EXPECT_EQ(resolved(call(library::read_book_content, "read_book_content",
                          {{"path", library_file("all.bin", binary)}})),
            expected);
  // 256 + 10 = 266 bytes; a padded base64 of 266 bytes is 4 × ceil(266 / 3) = 4 × 89 = 356
  // characters, and base64_length must agree with what base64_encode produces.
  EXPECT_EQ(library::base64_encode(binary + binary.substr(0, 10)).size(), library::base64_length(266));
}

// All four paths are stored as books first, so each refusal comes from the file itself and not
// from the library lookup. The FIFO's row is stored before the FIFO exists, because storing only
// writes a row.
TEST_F(Commands, ReadBookContentRejectsWhatIsNoReadableFile) {
  std::string fifo = folder.file("pipe");
  for (const std::string& path :
       {folder.file("gone.pdf"), folder.path().string(), fifo, std::string("/dev/zero")})
    add_to_library(path);
  CaptureStdout();
  EXPECT_EQ(
      rejection(call(library::read_book_content, "read_book_content", {{"path", folder.file("gone.pdf")}})),
      "No such file or directory (os error 2)");
  EXPECT_EQ(GetCapturedStdout(), "Reading content from: " + folder.file("gone.pdf") +
                                     "\nFailed to read file: No such file or directory (os error 2)\n");
  EXPECT_EQ(
      rejection(call(library::read_book_content, "read_book_content", {{"path", folder.path().string()}})),
      "Is a directory (os error 21)");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(rejection(call(library::read_book_content, "read_book_content", {{"path", fifo}})),
            "Not a regular file: the path names a FIFO");
  EXPECT_EQ(rejection(call(library::read_book_content, "read_book_content", {{"path", "/dev/zero"}})),
            "Not a regular file: the path names a character device");

  // Skipped when running as root, since root can open a file whose permission bits are all
  // cleared.
  if (::geteuid() != 0) {
    std::string locked = library_file("locked.pdf", "secret");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(rejection(call(library::read_book_content, "read_book_content", {{"path", locked}})),
              "Permission denied (os error 13)");
  }
}

// The bytes, read back from the memory file the page is handed; the file must be sealed.
std::string sealed_contents(const shell::Reply& reply) {
  EXPECT_TRUE(reply.ok);
  if (!reply.bytes) return "<no bytes>";
  int seals = ::fcntl(reply.bytes->fd, F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  struct stat info {};
  EXPECT_EQ(::fstat(reply.bytes->fd, &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), reply.bytes->length);
  std::string bytes(reply.bytes->length, '\0');
  EXPECT_EQ(::pread(reply.bytes->fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::write(reply.bytes->fd, "x", 1), -1) << "the page's bytes could still be changed";
  return bytes;
}

TEST_F(Commands, ReadBookBytesHandsOverTheWholeFileSealed) {
  std::string binary;
  // 256 × 40000 = 10,240,000 bytes cycling through varied values, next to an empty file and a
  // one-byte file.
  for (int i = 0; i < 256 * 40000; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
  for (const std::string& bytes : {std::string(), std::string("f"), binary}) {
    std::string path = library_file("content.bin", bytes);
    CaptureStdout();
    auto reply = call(library::read_book_bytes, "read_book_bytes", {{"path", path}});
    EXPECT_EQ(GetCapturedStdout(), "Reading content from: " + path + "\nSuccessfully read " +
                                       std::to_string(bytes.size()) + " bytes\n");
    EXPECT_TRUE(sealed_contents(reply) == bytes) << bytes.size() << " bytes came back different";
  }
}

// An offset and a length read that part of the file, cut where the file ends; any other value for
// either is refused before anything is read.
TEST_F(Commands, ReadBookBytesReadsTheRangeAskedFor) {
  // Ten bytes "0123456789" make each cut easy to trace: offset 3 with no length reads to the end,
  // giving "3456789"; length 6 with no offset starts at 0, giving "012345"; offset 8 with length
  // 1000 stops at the end, giving "89"; null for both reads the whole file.
  std::string path = library_file("range.txt", "0123456789");
  struct Good {
    Json range;
    std::string bytes;
  };
  for (const auto& c : std::vector<Good>{
           {{{"offset", 0}, {"length", 4}}, "0123"},
           {{{"offset", 3}}, "3456789"},
           {{{"length", 6}}, "012345"},
           {{{"offset", 9}, {"length", 1}}, "9"},
           {{{"offset", 0}, {"length", 0}}, ""},
           {{{"offset", nullptr}, {"length", nullptr}}, "0123456789"},
           // Beyond the end: what the file has, or nothing.
           {{{"offset", 8}, {"length", 1000}}, "89"},
           {{{"offset", 10}, {"length", 5}}, ""},
           {{{"offset", 1073741824}, {"length", 1073741824}}, ""},
       }) {
    Json body = c.range;
    body["path"] = path;
    EXPECT_EQ(sealed_contents(call(library::read_book_bytes, "read_book_bytes", body)), c.bytes)
        << c.range.dump();
  }

  // Builds the expected rejection, which always ends by stating the accepted range, 0 to
  // 1073741824 inclusive.
  auto refusal = [](const char* key, const char* described) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `read_book_bytes`: ").append(described);
    return text.append(", expected a byte count from 0 to 1073741824");
  };
  struct Bad {
    Json range;
    std::string rejection;
  };
  // Only whole numbers in range are accepted: -1 and 1073741825 fall outside it, the largest
  // unsigned 64-bit value is refused as a value, and 4.0 is refused by type even though it is
  // integral.
  for (const auto& c : std::vector<Bad>{
           {{{"offset", -1}}, refusal("offset", "invalid value: integer `-1`")},
           {{{"length", 1073741825}}, refusal("length", "invalid value: integer `1073741825`")},
           {{{"offset", 18446744073709551615ull}},
            refusal("offset", "invalid value: integer `18446744073709551615`")},
           {{{"length", 1.5}}, refusal("length", "invalid type: floating point `1.5`")},
           {{{"length", 4.0}}, refusal("length", "invalid type: floating point `4.0`")},
           {{{"offset", "2"}}, refusal("offset", "invalid type: string \"2\"")},
           {{{"offset", true}}, refusal("offset", "invalid type: boolean `true`")},
           {{{"length", Json::array({4})}}, refusal("length", "invalid type: sequence")},
           {{{"offset", 0}, {"length", -4}}, refusal("length", "invalid value: integer `-4`")},
       }) {
    Json body = c.range;
    body["path"] = path;
    CaptureStdout();
    EXPECT_EQ(rejection(call(library::read_book_bytes, "read_book_bytes", body)), c.rejection)
        << c.range.dump();
    // An empty capture shows the range was checked before the "Reading content from" line is
    // printed.
    EXPECT_EQ(GetCapturedStdout(), "") << "a refused range still read the file";
  }

  // A range serves only the library's books, as the whole read does.
  std::string outside = write_file("outside.txt", "secret");
  // The path is checked against the library even when a range is given.
  EXPECT_EQ(rejection(call(library::read_book_bytes, "read_book_bytes",
                           {{"path", outside}, {"offset", 0}, {"length", 3}})),
            "Not a book of the library: " + outside);
}

TEST_F(Commands, ReadBookBytesRefusesWhatReadBookContentRefuses) {
  std::string fifo = folder.file("bytes-pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {folder.file("gone.pdf"), folder.path().string(), fifo, std::string("/dev/zero")}) {
    add_to_library(path);
    // The expected text comes from read_book_content before capturing starts, so only the bytes
    // read's output is compared against the printed line.
    std::string expected = rejection(call(library::read_book_content, "read_book_content", {{"path", path}}));
    CaptureStdout();
    EXPECT_EQ(rejection(call(library::read_book_bytes, "read_book_bytes", {{"path", path}})), expected);
    std::string printed = "Reading content from: ";
    printed.append(path).append("\nFailed to read file: ").append(expected).append("\n");
    EXPECT_EQ(GetCapturedStdout(), printed);
  }
}

// Both reads serve the files of the library's books and nothing else: not a file the page names,
// nor a book's file that a link has since replaced.
TEST_F(Commands, ReadsServeOnlyTheLibrarysBooks) {
  // Four files: canary is never stored; book is stored; through_link is stored under a path whose
  // folder component is a link; swapped is stored as a regular file and then replaced by a link to
  // canary.
  std::string canary = write_file("canary.txt", "secret");
  std::string book = library_file("Dune.txt", "spice");
  TempFolder elsewhere;
  std::string linked_folder = folder.file("linked");
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), linked_folder.c_str()), 0);
  std::ofstream(elsewhere.file("Far.txt"), std::ios::binary) << "far";
  std::string through_link = add_to_library(linked_folder + "/Far.txt");
  std::string swapped = library_file("Swapped.txt", "book");
  ASSERT_EQ(::unlink(swapped.c_str()), 0);
  ASSERT_EQ(::symlink(canary.c_str(), swapped.c_str()), 0);

  struct Case {
    std::string path;
    std::string answer;  // the file's bytes, or the rejection
    bool ok;
  };
  for (auto command : {library::read_book_content, library::read_book_bytes}) {
    // The two commands share one signature, so comparing the function pointers picks the name.
    const char* name = command == library::read_book_content ? "read_book_content" : "read_book_bytes";
    // The lookup compares the path text: the "./" form of a stored book's path is refused although
    // it names the same file. A link in a folder component is followed, while a final component
    // that is now a link is refused for what it is.
    for (const auto& c : std::vector<Case>{
             {book, "spice", true},
             {through_link, "far", true},
             {canary, "Not a book of the library: " + canary, false},
             {"/etc/passwd", "Not a book of the library: /etc/passwd", false},
             {folder.file("./Dune.txt"), "Not a book of the library: " + folder.file("./Dune.txt"), false},
             {swapped, "Not a regular file: the path names a symbolic link", false}}) {
      CaptureStdout();
      auto reply = call(command, name, {{"path", c.path}});
      std::string out = GetCapturedStdout();
      if (!c.ok) {
        EXPECT_EQ(rejection(reply), c.answer) << name << " " << c.path;
        EXPECT_EQ(out, "Reading content from: " + c.path + "\nFailed to read file: " + c.answer + "\n");
      } else if (command == library::read_book_bytes) {
        EXPECT_EQ(sealed_contents(reply), c.answer) << c.path;
      } else {
        // read_book_content answers with the base64 text as a JSON string, compared against the
        // encoder's output for the same bytes.
        EXPECT_EQ(resolved(reply), library::base64_encode(c.answer)) << c.path;
      }
    }
  }
}

// A book imported through a link is stored under the file's own path, which the reads then serve.
TEST_F(Commands, ScanBookStoresTheResolvedPathOfALink) {
  // The title keeps the link's name, while the stored path is the link's target, so only the
  // target's path is served afterwards; the link's own path is refused as no book of the library.
  std::string real = write_file("Real.pdf", "pdf");
  std::string link = folder.file("Shortcut.pdf");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  Json scanned = resolved(call(library::scan_book, "scan_book", {{"path", link}}));
  EXPECT_EQ(scanned["title"], "Shortcut.pdf");
  EXPECT_EQ(scanned["path"], real);
  resolved(call(library::add_book, "add_book", {{"book", scanned}}));
  EXPECT_EQ(resolved(call(library::read_book_content, "read_book_content", {{"path", real}})),
            library::base64_encode(std::string("pdf")));
  EXPECT_EQ(rejection(call(library::read_book_content, "read_book_content", {{"path", link}})),
            "Not a book of the library: " + link);
}

TEST_F(Commands, PathWithNulByteNamesNoFile) {
  // The part before the NUL names a real file; the whole path must not be taken for it.
  std::string real = write_file("Dune.pdf", "spice");
  // A std::string can hold the NUL, so the command receives the full path; the part before it
  // names the real file written above.
  std::string path = real + std::string(1, '\0') + ".txt";
  struct Case {
    void (*command)(const shell::InvokeRequest&);
    const char* name;
    const char* failure_line;
  };
  for (const auto& c : {Case{library::scan_book, "scan_book", "Failed to get metadata: "},
                        Case{library::read_book_content, "read_book_content", "Failed to read file: "},
                        Case{library::read_book_bytes, "read_book_bytes", "Failed to read file: "}}) {
    CaptureStdout();
    EXPECT_EQ(rejection(call(c.command, c.name, {{"path", path}})),
              "file name contained an unexpected NUL byte");
    // find is used because the line printed before the failure contains the path, NUL included.
    EXPECT_NE(GetCapturedStdout().find(std::string(c.failure_line) +
                                       "file name contained an unexpected NUL byte\n"),
              std::string::npos)
        << c.name;
  }
}

// Listings of a large library built side by side on many blocking threads leave no freed buffers
// behind in the allocator's heaps: what it keeps unused stays small however often the list is made.
TEST(Heap, LargeListingsLeaveNothingInTheHeaps) {
  // Called first, before this test starts any thread, as in the program.
  library::bound_heap_retention();  // as the program does at start-up, before any thread runs
  TempFolder folder;
  constexpr int kConcurrent = 24;
  // The pool has as many connections as there are concurrent listings, so none of them waits for a
  // connection.
  db::DbPool pool = migrated_pool(folder, fast_settings(kConcurrent));
  FakeApp app(folder.path().string());
  app.state().manage(LibraryDbState{pool});
  {
    auto connection = pool.get();
    ASSERT_TRUE(connection);
    // All 10000 rows go into one transaction, committed once at 630.
    ASSERT_TRUE((*connection)->execute_batch("BEGIN"));
    for (int i = 0; i < 10000; ++i) {
      model::Book book;
      book.id = "book-" + std::to_string(i);
      book.title = "A book of the large library " + std::to_string(i);
      book.path = "/books/" + std::to_string(i) + ".pdf";
      book.format = "pdf";
      ASSERT_TRUE(model::insert_book(connection->get(), book));
    }
    ASSERT_TRUE((*connection)->execute_batch("COMMIT"));
  }
  std::size_t listing_bytes = 0;
  // 12 rounds × 24 listings = 288 listings, each built on a thread started by shell::spawn.
  for (int round = 0; round < 12; ++round) {
    std::vector<std::shared_ptr<Recording>> listings;
    for (int i = 0; i < kConcurrent; ++i) {
      auto recording = std::make_shared<Recording>();
      shell::spawn([request = request_for(app, "get_library", Json::object(), recording)] {
        library::get_library(request);
      });
      listings.push_back(recording);
    }
    for (auto& listing : listings) {
      auto reply = await_only(listing);
      ASSERT_TRUE(reply.ok);
      // Only the last size is kept; the listings are of the same library, so any one of them shows
      // the size.
      listing_bytes = reply.json.size();
    }
  }
  // Over 1 MiB per listing makes the heap check meaningful: 288 such buffers left free would far
  // exceed the bound checked next.
  EXPECT_GT(listing_bytes, std::size_t{1} << 20);
  struct mallinfo2 heaps = mallinfo2();
  // fordblks is glibc's count of free bytes held in the malloc arenas; it must stay under 20 MiB
  // after all the listings are freed.
  EXPECT_LT(heaps.fordblks, std::size_t{20} << 20)
      << "freed bytes kept in the heaps after " << 12 * kConcurrent << " listings of " << listing_bytes
      << " bytes";
}

TEST(Content, FileAboveTheLimitIsRefused) {
  TempFolder folder;
  std::string path = folder.file("big.bin");
  std::ofstream(path, std::ios::binary) << std::string(2048, 'x');
  // read_regular_file takes the limit as an argument: 2048 bytes against 1024 is refused with both
  // numbers in the text, and 2048 against 2048 is read, so a file exactly at the limit passes.
  auto refused = library::read_regular_file(path, 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File too large to open: 2048 bytes (the limit is 1024 bytes)");
  auto read = library::read_regular_file(path, 2048);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size, 2048u);
}

}  // namespace

namespace {

// The sliced JSON encoder must produce exactly the one-pass encoding wrapped in quotes, hence 2
// extra characters. 16 << 20 is 16777216, which leaves 1 when divided by 3; adding 1, 2, 9, 10 and
// 12345 gives remainders 2, 0, 1, 2 and 1, so every kind of final padding occurs near the 16 MiB
// mark.
TEST(Content, SlicedEncodingMatchesSinglePass) {
  for (std::size_t size :
       {std::size_t{16} << 20, (std::size_t{16} << 20) + 1, (std::size_t{16} << 20) + 2,
        (std::size_t{16} << 20) + 9, (std::size_t{16} << 20) + 10, (std::size_t{16} << 20) + 12345}) {
    std::vector<std::uint8_t> bytes(size);
    // Deterministic, varied bytes, so a slip at any position shows up as a mismatch.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    std::string single(library::base64_length(size), '\0');
    library::base64_encode(bytes.data(), size, single.data());
    std::string sliced = library::base64_json_string(bytes.data(), size);
    ASSERT_EQ(sliced.size(), single.size() + 2);
    EXPECT_TRUE(sliced == "\"" + single + "\"") << size;
  }
}

}  // namespace
