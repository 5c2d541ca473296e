/*
 * Checks where the bookmarks file is placed, that a written list reads back equal, and that faulty
 * text or an unusable path ends in EBookmarksError. The path and parsing tests pass in their
 * environment and text, so they need no disk; the others work inside their own temporary folder.
 * Refused text is compared by its full message, because the source name and line number in it are
 * part of what is promised.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/Processes.h"
#include "view/Bookmarks.h"

using namespace satview;

namespace {

// Reads the whole file as raw bytes; the empty braces are the end-of-stream iterator. A file that
// cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Bookmarks, LiveBesideTheSettingsFile) {
  // Builds a lookup over its own copy of the map, so the result does not depend on the variables
  // of the process running the test. A name not in the map gives nullopt, which stands for an
  // unset variable.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(BookmarksPath(env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), "/c/satview/bookmarks");
  // A relative XDG_CONFIG_HOME is passed over, so "rel" gives way to .config under HOME.
  EXPECT_EQ(BookmarksPath(env({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})), "/h/.config/satview/bookmarks");
  // With neither variable set there is no place for the file, and the path is empty.
  EXPECT_EQ(BookmarksPath(env({})), "");
}

TEST(Bookmarks, AreKeptExactlyBetweenRuns) {
  satview::test::TempDir dir;
  const std::string path = (dir.Path() / "config" / "satview" / "bookmarks").string();
  // Neither the file nor its folders exist yet. That reads as an empty list, not as an error, and
  // the write below has to create both folders.
  EXPECT_TRUE(ReadBookmarks(path).empty());
  // The values are picked to break a lossy format: 1.0 / 3 has no finite decimal form, so the
  // exact comparison below holds only if enough digits are written to restore the same double. The
  // names carry spaces, an apostrophe and bytes outside ASCII.
  const std::vector<TBookmark> bookmarks = {
      {"Tour Eiffel", {2.29325, 48.8575, 2.29575, 48.8589}},
      {"Afrique occidentale \xC3\xA9t\xC3\xA9", {-20, -15, 20, 30}},
      {"the world's edge", {-180, -85.0511287798066, 180, 85.0511287798066}},
      {"a third of a degree", {1.0 / 3, 0.1, 2.0 / 3, 0.7}},
  };
  WriteBookmarks(path, bookmarks);
  EXPECT_EQ(ReadBookmarks(path), bookmarks);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits alone; 0600 lets the owner read and write and gives nobody
  // else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "config" / "satview")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  // Rewritten with fewer: the file holds just those.
  WriteBookmarks(path, {bookmarks[1]});
  EXPECT_EQ(ReadBookmarks(path), std::vector<TBookmark>{bookmarks[1]});
}

TEST(Bookmarks, ABadFileIsAnErrorThatNamesItsLine) {
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"no tab", "1,2,3,4 name\n", "b:1: expected W,S,E,N, a tab and a name"},
      {"three numbers", "1,2,3\tname\n", "b:1: expected W,S,E,N, a tab and a name"},
      {"a word for a number", "\n1,2,x,4\tname\n", "b:2: expected W,S,E,N, a tab and a name"},
      {"inverted", "3,2,1,4\tname\n",
       "b:1: the area is not inside the world with West < East and South < North"},
      {"past the world", "1,2,181,4\tname\n",
       "b:1: the area is not inside the world with West < East and South < North"},
      {"empty name", "1,2,3,4\t\n", "b:1: a name is 1 to 200 bytes without control characters"},
      {"blank name", "1,2,3,4\t  \n", "b:1: a name is 1 to 200 bytes without control characters"},
      {"control character", "1,2,3,4\ta\rb\n", "b:1: a name is 1 to 200 bytes without control characters"},
      {"long name", "1,2,3,4\t" + std::string(201, 'n') + "\n",
       "b:1: a name is 1 to 200 bytes without control characters"},
      {"too many",
       [] {
         std::string t;
         // The bound is inclusive, so this makes 1001 lines, one above the limit, and the error
         // names the first line too many. The repeated name is no fault.
         for (int i = 0; i <= 1000; ++i) t += "1,2,3,4\tn\n";
         return t;
       }(),
       "b:1001: more than 1000 bookmarks"},
      {"too large", std::string(kBookmarksFileMax + 1, '\n'), "b: the file is too large"},
  };
  // The oversized text is nothing but newlines and holds no bookmark, so only the size limit can
  // refuse it; that message has no line number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseBookmarksText(c.text, "b");
      ADD_FAILURE() << "taken";
    } catch (const EBookmarksError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
  // Empty text is a valid empty list, and the last line needs no newline.
  EXPECT_EQ(ParseBookmarksText("", "b").size(), 0u);
  EXPECT_EQ(ParseBookmarksText("1,2,3,4\tlast line without newline", "b").size(), 1u);
}

TEST(Bookmarks, WhatCannotBeReadOrReplacedIsAnErrorAndStaysAsItWas) {
  satview::test::TempDir dir;
  // A folder where the file should be: neither read nor replaced, and the
  // temporary file does not stay behind.
  const std::filesystem::path folder = dir.Path() / "bookmarks";
  // The inner folder makes the target non-empty, so its survival shows that the failed write left
  // the contents alone.
  std::filesystem::create_directories(folder / "inside");
  EXPECT_THROW(ReadBookmarks(folder.string()), EBookmarksError);
  EXPECT_THROW(WriteBookmarks(folder.string(), {{"a", {1, 2, 3, 4}}}), EBookmarksError);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  // A file where the folder should be.
  const std::filesystem::path plain = dir.Path() / "plain";
  // The temporary stream closes at the end of this statement, so the byte is in the file before
  // the next line runs.
  std::ofstream(plain) << "x";
  EXPECT_THROW(WriteBookmarks((plain / "bookmarks").string(), {}), EBookmarksError);
  EXPECT_EQ(Slurp(plain), "x");
  // A damaged file is refused whole.
  const std::filesystem::path damaged = dir.Path() / "damaged";
  // The first line is valid, yet the call throws instead of returning that one bookmark. Here the
  // message starts with the file's path.
  std::ofstream(damaged) << "1,2,3,4\tgood\nbroken\n";
  try {
    ReadBookmarks(damaged.string());
    ADD_FAILURE() << "taken";
  } catch (const EBookmarksError& error) {
    EXPECT_EQ(std::string(error.what()), damaged.string() + ":2: expected W,S,E,N, a tab and a name");
  }
}

}  // namespace
