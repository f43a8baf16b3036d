// Start-up: folder and file creation, progress lines, a second start, and fatal failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "db/database.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

db::PoolSettings short_timeout() {
  auto settings = fast_settings(3);
  settings.connection_timeout = std::chrono::milliseconds(300);
  return settings;
}

TEST(Startup, FirstAndSecondStart) {
  TempFolder root;
  std::string folder = (root.path() / "data" / "com.vantrel.archive").string();
  FakeApp app(folder);
  std::string path = folder + "/library.db";

  CaptureStdout();
  {
    auto pool = db::initialize_database(app, short_timeout());
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM applied_migrations"), "4");
    EXPECT_EQ(scalar(pool, "PRAGMA foreign_keys"), "1");
  }
  EXPECT_EQ(GetCapturedStdout(),
            "Initializing database...\nDatabase path: " + path +
                "\nDatabase file does not exist. Creating...\nCreating connection manager...\nBuilding pool...\n"
                "Getting connection from pool...\nRunning migrations...\nDatabase initialized successfully.\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  CaptureStdout();
  {
    auto pool = db::initialize_database(app, short_timeout());
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM applied_migrations"), "4");
  }
  EXPECT_EQ(GetCapturedStdout().find("does not exist"), std::string::npos);
}

class FatalStartup : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  TempFolder root;
};

TEST_F(FatalStartup, CorruptDatabaseExits101AndIsLeftAlone) {
  std::string garbage(8192, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  std::ofstream(root.file("library.db"), std::ios::binary) << garbage;
  FakeApp app(root.path().string());
  EXPECT_EXIT(db::initialize_database(app, short_timeout()), ::testing::ExitedWithCode(101),
              "Failed to run migrations: file is not a database");
  EXPECT_EQ(file_bytes(root.file("library.db")), garbage);
  EXPECT_FALSE(std::filesystem::exists(root.file("library.db-journal")));
}

TEST_F(FatalStartup, ForeignDatabaseExits101AndIsLeftAlone) {
  {
    auto c = db::Connection::open(root.file("library.db"));
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch("CREATE TABLE books (id TEXT); INSERT INTO books VALUES ('theirs');"));
  }
  std::string before = file_bytes(root.file("library.db"));
  FakeApp app(root.path().string());
  EXPECT_EXIT(db::initialize_database(app, short_timeout()), ::testing::ExitedWithCode(101),
              "Failed to run migrations: ");
  EXPECT_EQ(file_bytes(root.file("library.db")), before);
}

TEST_F(FatalStartup, FolderAtDatabasePathFailsPoolBuild) {
  std::filesystem::create_directory(root.path() / "library.db");
  FakeApp app(root.path().string());
  EXPECT_EXIT(db::initialize_database(app, short_timeout()), ::testing::ExitedWithCode(101),
              "Failed to create pool\\.: timed out waiting for connection: unable to open database file");
}

TEST_F(FatalStartup, UncreatableFolderAndUnknownFolder) {
  std::ofstream(root.file("blocker")) << "x";
  FakeApp blocked((root.path() / "blocker" / "app").string());
  EXPECT_EXIT(db::initialize_database(blocked, short_timeout()), ::testing::ExitedWithCode(101),
              "failed to create app data dir: ");
  FakeApp unknown("");
  EXPECT_EXIT(db::initialize_database(unknown, short_timeout()), ::testing::ExitedWithCode(101),
              "failed to get app data dir");
}

}  // namespace
