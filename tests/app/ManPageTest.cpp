// The man pages say what the program's own usage texts say: every flag,
// setting, variable and range of `satview --help`, `satview render --help` and
// `satview cache --help` is in satview.1, every render option in
// satview-render.1, and neither names a flag the program does not know. A
// flag added without its documentation fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

namespace {

using satview::test::RunProgram;
using satview::test::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The man page as a reader sees it: groff's escaped minus and font changes
// undone, so that "\-\-band\-rows" reads "--band-rows".
std::string ManText(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\-", "-"},
                                 {"\\fB", ""},
                                 {"\\fI", ""},
                                 {"\\fR", ""},
                                 {"\\fP", ""},
                                 {"\\&", ""}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern, int group = 0) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    found.insert((*it)[group].str());
  return found;
}

struct TUsage {
  std::string Program;  // satview --help
  std::string Render;   // satview render --help and satview cache --help
};

TUsage Usage() {
  TempDir dir;
  const std::map<std::string, std::string> env{{"HOME", dir.Path().string()}};
  const auto program = RunProgram({SATVIEW_EXECUTABLE, "--help"}, env, dir.Path());
  const auto render = RunProgram({SATVIEW_EXECUTABLE, "render", "--help"}, env, dir.Path());
  EXPECT_EQ(program.status, 0) << program.err;
  const auto cache = RunProgram({SATVIEW_EXECUTABLE, "cache", "--help"}, env, dir.Path());
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(cache.status, 0) << cache.err;
  return {program.out, render.out + cache.out};
}

const std::regex kFlag(R"(--[a-z][a-z0-9-]*[a-z0-9])");

TEST(ManPage, NamesEveryFlagOfTheUsageTextsAndNoOther) {
  const TUsage usage = Usage();
  ASSERT_FALSE(usage.Program.empty());
  ASSERT_FALSE(usage.Render.empty());
  const std::string man = ManText(ReadFile(SATVIEW_MAN_PAGE));
  std::set<std::string> flags = Matches(usage.Program + usage.Render, kFlag);
  // The settings file line's own flag form, not a flag.
  flags.erase("--flag");
  ASSERT_GT(flags.size(), 10u);
  for (const std::string& flag : flags) {
    SCOPED_TRACE(flag);
    EXPECT_NE(man.find(flag), std::string::npos) << "satview.1 does not mention " << flag;
  }
  for (const std::string& flag : Matches(man, kFlag)) {
    if (flag == "--flag") continue;
    EXPECT_TRUE(flags.count(flag) != 0) << "satview.1 names " << flag << ", which --help does not know";
  }
}

TEST(ManPage, NamesEverySettingAndVariable) {
  const TUsage usage = Usage();
  const std::string man = ManText(ReadFile(SATVIEW_MAN_PAGE));
  const std::set<std::string> variables = Matches(usage.Program, std::regex(R"(SATVIEW_[A-Z_]*[A-Z])"));
  ASSERT_GT(variables.size(), 5u);
  for (const std::string& variable : variables) {
    SCOPED_TRACE(variable);
    EXPECT_NE(man.find(variable), std::string::npos) << "satview.1 does not mention " << variable;
  }
  // "lines Name=Value with the names TileServerHost, ..., and CacheMaxMB (keep"
  const size_t names = usage.Program.find("with the names");
  ASSERT_NE(names, std::string::npos);
  const std::string list = usage.Program.substr(names, usage.Program.find('(', names) - names);
  const std::set<std::string> keys = Matches(list, std::regex(R"(\b[A-Z][A-Za-z]+\b)"));
  ASSERT_GT(keys.size(), 5u);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_NE(man.find(key), std::string::npos) << "satview.1 does not mention the setting " << key;
  }
}

// satview-render's page is made from satview.1's render options at build
// time: it holds every one of them, and names no flag satview does not know.
TEST(ManPage, TheRenderPageHoldsEveryRenderOption) {
  const TUsage usage = Usage();
  const std::string page = ManText(ReadFile(SATVIEW_RENDER_MAN_PAGE));
  const std::string render =
      usage.Render.substr(0, usage.Render.find("usage: satview [SETTINGS FLAGS] cache"));
  const std::set<std::string> options = Matches(render, kFlag);
  ASSERT_GT(options.size(), 8u);
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    EXPECT_NE(page.find(option), std::string::npos) << "satview-render.1 does not mention " << option;
  }
  const std::set<std::string> known = Matches(usage.Program + usage.Render, kFlag);
  for (const std::string& flag : Matches(page, kFlag))
    EXPECT_TRUE(known.count(flag) != 0)
        << "satview-render.1 names " << flag << ", which --help does not know";
  EXPECT_NE(page.find(".TH SATVIEW-RENDER 1"), std::string::npos);
  EXPECT_EQ(page.find('@'), std::string::npos) << "a template field was left unfilled";
}

// The README is for a first reading; it points to the pages that hold the
// reference.
TEST(ManPage, TheReadmeLeadsToTheReference) {
  const std::string readme = ReadFile(SATVIEW_README);
  for (const char* page : {"docs/satview.1", "docs/satview-render.1.in", "docs/satview-tileserver.1",
                           "docs/architecture.md", "bench/README.md", "fuzz/README.md"}) {
    SCOPED_TRACE(page);
    EXPECT_NE(readme.find(std::string("(") + page + ")"), std::string::npos)
        << "README.md does not link " << page;
  }
}

// "1..100000" in a usage text is "1 to 100000" (or the same) in the man page.
TEST(ManPage, SaysTheRangesOfTheUsageTexts) {
  const TUsage usage = Usage();
  const std::string man = ManText(ReadFile(SATVIEW_MAN_PAGE));
  const std::regex range(R"((\d+)\.\.(\d+))");
  const std::string text = usage.Program + usage.Render;
  int seen = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), range); it != std::sregex_iterator();
       ++it, ++seen) {
    const std::string low = (*it)[1].str();
    const std::string high = (*it)[2].str();
    SCOPED_TRACE(low + ".." + high);
    EXPECT_TRUE(man.find(low + " to " + high) != std::string::npos ||
                man.find(low + ".." + high) != std::string::npos)
        << "satview.1 does not say the range " << low << ".." << high;
  }
  EXPECT_GT(seen, 2);
}

}  // namespace
