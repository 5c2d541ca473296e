#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

namespace {

using satview::test::RunProgram;
using satview::test::TempDir;

// Without a display the window cannot open: the program says so and how to
// get a picture anyway, instead of the toolkit ending the process.
TEST(FirstContact, NoDisplayIsAUsageError) {
  TempDir dir;
  const std::map<std::string, std::string> env = {
      {"HOME", dir.Path().string()}, {"PATH", "/usr/bin:/bin"}, {"SATVIEW_TILE_SERVER_HOST", "127.0.0.1:9"}};
  const auto result = RunProgram({SATVIEW_EXECUTABLE}, env, dir.Path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "satview: no display; use \"satview render ...\" for a picture without a window\n");
  EXPECT_EQ(result.out, "");

  // Arguments are checked first: a wrong one is named even without a display.
  const auto unknown = RunProgram({SATVIEW_EXECUTABLE, "--frobnicate"}, env, dir.Path());
  EXPECT_EQ(unknown.status, 2);
  // One line that names it and one hint, not the whole usage text.
  EXPECT_EQ(unknown.err, "satview: unknown argument: --frobnicate\nsee satview --help\n");
}

TEST(FirstContact, VersionNeedsNoSettingsAndNoDisplay) {
  TempDir dir;
  const auto result =
      RunProgram({SATVIEW_EXECUTABLE, "--version"}, {{"HOME", dir.Path().string()}}, dir.Path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("satview ", 0), 0u) << result.out;
  EXPECT_EQ(result.err, "");
}

// satview itself loads no toolkit library (a render pays for none of them);
// the window is its own program, started in satview's place. Nor does it load
// OpenSSL or the TIFF stack at its start: modules bring them to the runs that
// speak TLS or write a TIFF.
TEST(FirstContact, TheWindowIsAProgramOfItsOwn) {
  TempDir dir;
  const auto libraries =
      RunProgram({"/usr/bin/ldd", SATVIEW_EXECUTABLE}, {{"PATH", "/usr/bin:/bin"}}, dir.Path());
  ASSERT_EQ(libraries.status, 0) << libraries.err;
  EXPECT_NE(libraries.out.find("libc.so"), std::string::npos) << libraries.out;
  for (const char* library : {"libQt", "libssl", "libcrypto", "libtiff"})
    EXPECT_EQ(libraries.out.find(library), std::string::npos) << library << " in " << libraries.out;

  // An argument left to the toolkit is checked by the toolkit, once it has
  // started: the answer comes from the window program.
  const auto toolkit = RunProgram({SATVIEW_EXECUTABLE, "-frobnicate"},
                                  {{"HOME", dir.Path().string()},
                                   {"PATH", "/usr/bin:/bin"},
                                   {"QT_QPA_PLATFORM", "offscreen"},
                                   {"SATVIEW_TILE_SERVER_HOST", "127.0.0.1:9"}},
                                  dir.Path());
  EXPECT_EQ(toolkit.status, 2);
  // (The toolkit may add notes of its own before it.)
  EXPECT_NE(toolkit.err.find("satview: unknown argument: -frobnicate\nsee satview --help\n"),
            std::string::npos)
      << toolkit.err;
}

// The window reads a service's document before it opens: one it cannot use
// ends the run with the reason, as a bad setting does.
TEST(FirstContact, TheWindowRefusesAServiceDocumentItCannotUse) {
  TempDir dir;
  const std::filesystem::path broken = dir.Path() / "caps.xml";
  std::ofstream(broken) << "<Capabilities><Contents>";
  const auto result = RunProgram({SATVIEW_EXECUTABLE},
                                 {{"HOME", dir.Path().string()},
                                  {"PATH", "/usr/bin:/bin"},
                                  {"QT_QPA_PLATFORM", "offscreen"},
                                  {"SATVIEW_TILE_URL", "wmts:file://" + broken.string()}},
                                 dir.Path());
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("satview: cannot use the WMTS document file://" + broken.string() +
                            ": WMTS capabilities: the document is not well-formed XML"),
            std::string::npos)
      << result.err;
}

}  // namespace
