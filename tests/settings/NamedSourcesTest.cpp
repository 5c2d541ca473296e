// Several tile sources in one settings file, each a [Source NAME] section
// over the lines every source shares, and the one a run uses.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsFlags.h"
#include "settings/Settings.h"
#include "tests/settings/EnvFrom.h"
#include "tests/settings/WriteFile.h"
#include "tests/support/Processes.h"

using namespace satview;

namespace {

// The last check of the mistakes test looks for the middle part of this text, so a message that
// cuts it at the ends is caught too.
const std::string kPassword = "Zq8-hunter-Pw";

// Only the second section has a UserAgent of its own and only the first has an Attribution. So
// "shared agent" shows a line taken over from the shared part, "street agent" shows one replaced,
// and an empty Attribution for Street map shows that nothing leaks from one section into the
// other.
const std::string kTwoSources =
    "ProxyServer=proxy.invalid\n"
    "UserAgent=shared agent\n"
    "[Source ortho]\n"
    "TileUrl=http://ortho.invalid/{z}/{x}/{y}.jpg\n"
    "Attribution=Ortho (c) Example\n"
    "[Source Street map]\n"
    "TileUrl=http://street.invalid/{z}/{x}/{y}.png\n"
    "UserAgent=street agent\n";

// The section is chosen by the flag, else by SATVIEW_SOURCE, else by Source= in the file, else it
// is the first one. The last row shows that a variable for a single setting still beats the line
// of the chosen section.
TEST(NamedSources, TheChosenSectionGoesOverTheSharedLines) {
  satview::test::TempDir dir;
  const std::string file = WriteFile(dir.Path(), "s.conf", kTwoSources);
  // Source= is put in front because it is accepted only before the first section.
  const std::string chosenInFile = WriteFile(dir.Path(), "c.conf", "Source=Street map\n" + kTwoSources);
  struct TCase {
    const char* Name;
    std::string File;
    TEnvMap Env;
    std::optional<std::string> Flag;
    std::string Source, TileUrl, UserAgent, Attribution;
  };
  const TCase cases[] = {
      {"none chosen: the first",
       file,
       {},
       {},
       "ortho",
       "http://ortho.invalid/{z}/{x}/{y}.jpg",
       "shared agent",
       "Ortho (c) Example"},
      {"chosen by the flag",
       file,
       {},
       "Street map",
       "Street map",
       "http://street.invalid/{z}/{x}/{y}.png",
       "street agent",
       ""},
      {"chosen in the file",
       chosenInFile,
       {},
       {},
       "Street map",
       "http://street.invalid/{z}/{x}/{y}.png",
       "street agent",
       ""},
      {"the variable over the file",
       chosenInFile,
       {{"SATVIEW_SOURCE", "ortho"}},
       {},
       "ortho",
       "http://ortho.invalid/{z}/{x}/{y}.jpg",
       "shared agent",
       "Ortho (c) Example"},
      {"the flag over the variable",
       chosenInFile,
       {{"SATVIEW_SOURCE", "ortho"}},
       "Street map",
       "Street map",
       "http://street.invalid/{z}/{x}/{y}.png",
       "street agent",
       ""},
      {"a variable over the section's line",
       file,
       {{"SATVIEW_TILE_URL", "http://env.invalid/{z}/{x}/{y}"}},
       {},
       "ortho",
       "http://env.invalid/{z}/{x}/{y}",
       "shared agent",
       "Ortho (c) Example"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsFlags flags;
    flags.SettingsFile = c.File;
    // Without a Flag the key is left out altogether, which is not the same as giving it an empty
    // value.
    if (c.Flag) flags.Values["Source"] = *c.Flag;
    const TSettings settings = LoadSettings(flags, EnvFrom(c.Env));
    EXPECT_EQ(settings.Source, c.Source);
    EXPECT_EQ(settings.TileUrl, c.TileUrl);
    EXPECT_EQ(settings.UserAgent, c.UserAgent);
    EXPECT_EQ(settings.Attribution, c.Attribution);
    // The proxy stands before the sections, so it holds whichever of them is chosen.
    EXPECT_EQ(settings.ProxyServer, "proxy.invalid");
  }

  // Every source as it would run, in the file's order.
  TSettingsFlags flags;
  flags.SettingsFile = file;
  // LoadSettings gives the one chosen source; LoadSources gives each of them, already merged with
  // the shared lines.
  const std::vector<TSettings> sources = LoadSources(flags, EnvFrom({}));
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].Source, "ortho");
  EXPECT_EQ(sources[0].Attribution, "Ortho (c) Example");
  EXPECT_EQ(sources[1].Source, "Street map");
  EXPECT_EQ(sources[1].UserAgent, "street agent");
}

// Without sections Source stays empty and LoadSources returns an empty list, not a list of one
// unnamed source. An empty list therefore does not mean that no tile source is set.
TEST(NamedSources, AFileWithoutSectionsIsReadAsBefore) {
  satview::test::TempDir dir;
  TSettingsFlags flags;
  flags.SettingsFile = WriteFile(dir.Path(), "s.conf", "TileUrl=http://a.invalid/{z}/{x}/{y}.jpg\n");
  const TSettings settings = LoadSettings(flags, EnvFrom({}));
  EXPECT_EQ(settings.Source, "");
  EXPECT_EQ(settings.TileUrl, "http://a.invalid/{z}/{x}/{y}.jpg");
  EXPECT_TRUE(LoadSources(flags, EnvFrom({})).empty());
}

TEST(NamedSources, MistakesNameTheirLineAndNeverTheSecret) {
  satview::test::TempDir dir;
  struct TCase {
    const char* Name;
    std::string Content;
    TEnvMap Env;
    std::string Message;  // {file} stands for the file's path
  };
  const TCase cases[] = {
      {"an unknown name",
       kTwoSources,
       {{"SATVIEW_SOURCE", "aerial"}},
       "Source 'aerial' names no [Source NAME] section; the sources are 'ortho', 'Street map'"},
      {"a name without sections",
       "TileServerHost=t.invalid\n",
       {{"SATVIEW_SOURCE", "ortho"}},
       "Source 'ortho' is set, but the settings file has no [Source NAME] sections"},
      {"a section named twice",
       "[Source a]\nTileServerHost=t.invalid\n[Source a]\n",
       {},
       "{file}:3: source 'a' is named twice"},
      {"another kind of section", "[Layer a]\n", {}, "{file}:1: expected a [Source NAME] line"},
      {"an unclosed section", "[Source a\n", {}, "{file}:1: expected a [Source NAME] line"},
      {"a name with odd characters",
       "[Source a/b]\n",
       {},
       "{file}:1: a source's name is letters, digits, blanks, '-', '_' and '.', at most 64"},
      {"Source= inside a section",
       "[Source a]\nSource=b\n",
       {},
       "{file}:2: Source= chooses a section; it belongs before the first one"},
      {"a bad value in a section not used",
       "[Source a]\nTileServerHost=t.invalid\n[Source b]\nProxyPort=x\n",
       {},
       "{file}:4: ProxyPort must be a number from 1 to 65535, got 'x'"},
      {"an attribution on two lines",
       "Attribution=(c) A\x01"
       "B\n",
       {},
       "{file}:1: Attribution must be one line without control characters"},
      {"an attribution too long",
       "Attribution=" + std::string(1001, 'a') + "\n",
       {},
       "{file}:1: Attribution is longer than 1000 bytes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsFlags flags;
    flags.SettingsFile = WriteFile(dir.Path(), "bad.conf", c.Content);
    // Stays empty when nothing is thrown and then matches no expected text, so a mistake that is
    // accepted fails its row.
    std::string message;
    try {
      LoadSettings(flags, EnvFrom(c.Env));
    } catch (const ESettingsError& e) {
      message = e.what();
    }
    std::string expected = c.Message;
    // Rows about the environment have no {file} and are left as they are; 6 is the length of that
    // mark.
    if (const size_t at = expected.find("{file}"); at != std::string::npos)
      expected.replace(at, 6, *flags.SettingsFile);
    EXPECT_EQ(message, expected);
  }

  // A password in a section makes the file as private as one before them.
  TSettingsFlags flags;
  // Mode 0644 lets the group and others read the file, which is an error only because of the
  // password in it.
  flags.SettingsFile = WriteFile(
      dir.Path(), "pw.conf", "[Source a]\nTileServerHost=t.invalid\nProxyPassword=" + kPassword + "\n", 0644);
  std::string message;
  try {
    LoadSettings(flags, EnvFrom({}));
  } catch (const ESettingsError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, *flags.SettingsFile +
                         ": holds ProxyPassword but can be read by others; run: chmod 600 " +
                         *flags.SettingsFile);
  // States the rule by itself, so that it still holds when the wording checked above changes.
  EXPECT_EQ(message.find("hunter"), std::string::npos);
}

// --source is a settings flag anywhere on the command line but after the
// cache command's word, where it is that command's own option.
TEST(NamedSources, TheCacheCommandKeepsItsOwnSourceOption) {
  // Rest is what ParseSettingsFlags hands back for the command; a Source without a value means
  // that no such flag was taken.
  struct TCase {
    std::vector<std::string> Args;
    std::optional<std::string> Source;
    std::vector<std::string> Rest;
  };
  // The third row has --source on both sides of the word cache: the first is taken out as a
  // setting, the second stays in Rest together with its value.
  const TCase cases[] = {
      {{"--source", "ortho", "render", "--preset", "1"}, "ortho", {"render", "--preset", "1"}},
      {{"render", "--source=ortho", "--preset", "1"}, "ortho", {"render", "--preset", "1"}},
      {{"--source", "ortho", "cache", "clear", "--source", "http://t.invalid/{z}/{x}/{y}"},
       "ortho",
       {"cache", "clear", "--source", "http://t.invalid/{z}/{x}/{y}"}},
      {{"cache", "clear", "--source=t.invalid"}, {}, {"cache", "clear", "--source=t.invalid"}},
  };
  for (const TCase& c : cases) {
    // The label reads two arguments, so each row needs at least that many.
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    TSettingsFlags flags;
    EXPECT_EQ(ParseSettingsFlags(c.Args, flags), c.Rest);
    const auto it = flags.Values.find("Source");
    // Turns an absent key into an empty optional, so that "not given" and "given as empty" stay
    // apart.
    EXPECT_EQ(it == flags.Values.end() ? std::nullopt : std::optional<std::string>(it->second), c.Source);
  }
}

}  // namespace
