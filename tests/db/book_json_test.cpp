// The Book record's JSON text and the reader's exact error texts.
#include <gtest/gtest.h>

#include "model/book.h"
#include "shell/args.h"

namespace {

using model::Book;
using shell::Json;

// The record every test compares against: it matches sample_object() and the ten-value array in
// ReadsTenValueArray field for field, with author and cover left unset so that they serialize as
// null. Because the tests compare whole books with ==, a new field must be given the same value
// here, in sample_object() and in that array.
Book sample() {
  Book book;
  book.id = "5b0c7c1e-8f4e-4d5a-9a57-2c1f3f1f0a11";
  book.title = "Dune.pdf";
  book.path = "/books/Dune.pdf";
  book.format = "pdf";
  book.size = 1024;
  book.added_at = 1733000000;
  return book;
}

// sample() in object form, with all ten keys present and the two optional ones written as null.
// with() and without() start from it, so each error case differs from a valid book in exactly one
// or two keys.
Json sample_object() {
  return Json::parse(R"({"id":"5b0c7c1e-8f4e-4d5a-9a57-2c1f3f1f0a11","title":"Dune.pdf","author":null,
    "path":"/books/Dune.pdf","cover":null,"format":"pdf","size":1024,"added_at":1733000000,
    "current_page":0,"total_pages":0})");
}

// The expected text fixes the key order (the record's field order), the absence of any spaces, and
// that unset optionals are written as null in place rather than left out.
TEST(BookJson, WritesCompactObjectWithNullsInPlace) {
  std::string out;
  model::serialize_book(sample(), out);
  EXPECT_EQ(
      out,
      R"({"id":"5b0c7c1e-8f4e-4d5a-9a57-2c1f3f1f0a11","title":"Dune.pdf","author":null,"path":"/books/Dune.pdf",)"
      R"("cover":null,"format":"pdf","size":1024,"added_at":1733000000,"current_page":0,"total_pages":0})");
  // Reading the written text back must give an equal book, so writer and reader agree on every
  // field.
  auto back = model::book_from_json_value(Json::parse(out));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());
}

TEST(BookJson, EscapesTextsExactly) {
  Book book = sample();
  // The title mixes characters JSON must escape (quote, backslash, newline, tab, backspace, form
  // feed, carriage return, and the controls 0x01 and 0x1f) with ones it need not: the slash, 0x7f
  // and the two UTF-8 bytes of an accented letter.
  book.title = "say \"hi\"\n\tback\\slash/\x01\x1f\x7f caf\xc3\xa9\b\f\r";
  // An empty author is a present value and must be written as "", not as null.
  book.author = "";
  // The writer does not reject a negative size; it is written as a signed number.
  book.size = -5;
  std::string out;
  model::serialize_book(book, out);
  EXPECT_NE(out.find(R"("title":"say \"hi\"\n\tback\\slash/\u0001\u001f)"
                     "\x7f"
                     R"( caf)"
                     "\xc3\xa9"
                     R"(\b\f\r")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("author":"")"), std::string::npos);
  EXPECT_NE(out.find(R"("size":-5)"), std::string::npos);
  auto back = model::book_from_json_value(Json::parse(out));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, book);
}

TEST(BookJson, WritesLists) {
  std::string empty;
  // An empty list is written as "[]", with nothing between the brackets.
  model::serialize_books({}, empty);
  EXPECT_EQ(empty, "[]");
  std::string two;
  model::serialize_books({sample(), sample()}, two);
  EXPECT_EQ(two.front(), '[');
  // The element count checks that the two objects are separated correctly, not only that the text
  // starts as an array.
  EXPECT_EQ(Json::parse(two).size(), 2u);
}

// Unknown keys, including near-misses such as addedAt and a case variant of id, are skipped rather
// than rejected. A missing optional key reads as unset, the same as null, so the result still
// equals sample().
TEST(BookJson, ReadsObjectIgnoringOtherKeys) {
  Json value = sample_object();
  value["addedAt"] = 5;
  value["type"] = "PDF";
  value["content"] = Json::array();
  value["ID"] = 7;  // differs only in case: not a field
  value.erase("author");
  auto book = model::book_from_json_value(value);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(*book, sample());
}

// The array form is positional, in the same order the writer uses: id, title, author, path, cover,
// format, size, added_at, current_page, total_pages.
TEST(BookJson, ReadsTenValueArray) {
  auto book = model::book_from_json_value(Json::parse(
      R"(["5b0c7c1e-8f4e-4d5a-9a57-2c1f3f1f0a11","Dune.pdf",null,"/books/Dune.pdf",null,"pdf",1024,1733000000,0,0])"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(*book, sample());
}

// One bad input and the exact error text it must produce. value is a factory, so each run builds a
// fresh Json; name becomes the test's suffix.
struct ReaderCase {
  const char* name;
  std::function<Json()> value;
  std::string expected_error;
};

Json with(const char* key, Json value) {
  Json object = sample_object();
  object[key] = std::move(value);
  return object;
}
Json without(std::initializer_list<const char*> keys) {
  Json object = sample_object();
  for (auto key : keys) object.erase(key);
  return object;
}

class BookReaderErrors : public ::testing::TestWithParam<ReaderCase> {};

// The reader must fail, and its message must match byte for byte, not just contain the cause.
TEST_P(BookReaderErrors, GivesExactText) {
  auto book = model::book_from_json_value(GetParam().value());
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error(), GetParam().expected_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BookReaderErrors,
    ::testing::Values(
        ReaderCase{"null", [] { return Json(nullptr); }, "invalid type: null, expected struct Book"},
        ReaderCase{"string", [] { return Json("x"); }, "invalid type: string \"x\", expected struct Book"},
        ReaderCase{"number", [] { return Json(3); }, "invalid type: integer `3`, expected struct Book"},
        ReaderCase{"boolean", [] { return Json(true); },
                   "invalid type: boolean `true`, expected struct Book"},
        ReaderCase{"missing_id_first",
                   [] {
                     // With both id and title missing, only id is named, so missing fields are
                     // reported one at a time, starting from the first in field order.
                     return without({"id", "title"});
                   },
                   "missing field `id`"},
        ReaderCase{"missing_total", [] { return without({"total_pages"}); }, "missing field `total_pages`"},
        ReaderCase{"size_before_title",
                   [] {
                     // Both size and title have wrong types, yet the expected text names size,
                     // although title comes first in the record's field order. Type errors are
                     // therefore not reported in field order.
                     Json object = with("size", "big");
                     object["title"] = 5;
                     return object;
                   },
                   "invalid type: string \"big\", expected i64"},
        ReaderCase{"title_number", [] { return with("title", 5); },
                   "invalid type: integer `5`, expected a string"},
        ReaderCase{"id_null", [] { return with("id", nullptr); }, "invalid type: null, expected a string"},
        ReaderCase{"author_number", [] { return with("author", 1); },
                   "invalid type: integer `1`, expected a string"},
        ReaderCase{"size_float", [] { return with("size", 1024.0); },
                   "invalid type: floating point `1024.0`, expected i64"},
        ReaderCase{"size_too_big", [] { return with("size", 9223372036854775808ull); },
                   "invalid value: integer `9223372036854775808`, expected i64"},
        ReaderCase{"page_too_big", [] { return with("current_page", 2147483648ll); },
                   "invalid value: integer `2147483648`, expected i32"},
        ReaderCase{"page_too_small", [] { return with("total_pages", -2147483649ll); },
                   "invalid value: integer `-2147483649`, expected i32"},
        ReaderCase{"page_bool", [] { return with("current_page", false); },
                   "invalid type: boolean `false`, expected i32"},
        ReaderCase{"array_nine", [] { return Json::parse(R"(["a","b",null,"p",null,"f",1,2,3])"); },
                   "invalid length 9, expected struct Book with 10 elements"},
        ReaderCase{"array_eleven", [] { return Json::parse(R"(["a","b",null,"p",null,"f",1,2,3,4,5])"); },
                   "invalid length 11, expected fewer elements in array"},
        ReaderCase{"array_bad_element", [] { return Json::parse(R"(["a",2,null,"p",null,"f",1,2,3,4])"); },
                   "invalid type: integer `2`, expected a string"},
        ReaderCase{"array_empty", [] { return Json::array(); },
                   "invalid length 0, expected struct Book with 10 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

// These are the accepted extremes. current_page -1 shows there is no non-negative check; size is
// the largest i64 and added_at the smallest; an empty author stays present rather than becoming
// unset.
TEST(BookJson, AcceptsEdgeValues) {
  Json object = with("current_page", -1);
  object["size"] = 9223372036854775807ll;
  object["added_at"] = -9223372036854775807ll - 1;
  object["author"] = "";
  auto book = model::book_from_json_value(object);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->current_page, -1);
  EXPECT_EQ(book->size, 9223372036854775807ll);
  EXPECT_EQ(book->added_at, -9223372036854775807ll - 1);
  ASSERT_TRUE(book->author.has_value());
  EXPECT_EQ(*book->author, "");
}

// read_book_argument puts the key and command in front of every inner text. That covers reader
// errors, a body without the key, and a bytes payload where a JSON body was expected.
TEST(BookArgument, WrapsReaderTextInArgumentError) {
  shell::InvokeRequest request;
  request.command = "add_book";
  request.body = Json{{"book", without({"title"})}};
  auto missing_title = model::read_book_argument(request);
  ASSERT_FALSE(missing_title);
  EXPECT_EQ(missing_title.error(), "invalid args `book` for command `add_book`: missing field `title`");

  request.body = Json{{"book", nullptr}};
  EXPECT_EQ(model::read_book_argument(request).error(),
            "invalid args `book` for command `add_book`: invalid type: null, expected struct Book");

  request.body = Json::object();
  EXPECT_EQ(model::read_book_argument(request).error(),
            "invalid args `book` for command `add_book`: command add_book missing required key book");

  request.body = shell::RawBytes{1, 2};
  EXPECT_EQ(model::read_book_argument(request).error(),
            "invalid args `book` for command `add_book`: command add_book expected a value for key book but "
            "the IPC "
            "call used a bytes payload");
}

}  // namespace
