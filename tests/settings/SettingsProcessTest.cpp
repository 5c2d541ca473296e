/*
 * Runs the satview executable once for each row of a table and checks that neither the proxy
 * password nor the user name turns up in its output. The test first writes settings files into one
 * temporary directory that the rows share, then builds rows that pair arguments and environment
 * variables with an exit code and a message. Every run gets an environment built from the caller's
 * own, stripped of whatever could bring in outside settings. The expected message shows that the
 * run reached the intended path, so that a missing password means something.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/settings/WriteFile.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

extern char** environ;

namespace {

const std::string kPassword = "Zq8-hunter-Pw";
// Must stay a substring of kPassword. Searching for this middle piece also catches output that
// holds the password with its start or end cut off.
const std::string kPasswordPart = "hunter";

// The caller's environment minus the settings variables, plus extraEnv.
std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& extraEnv) {
  std::map<std::string, std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Dropped so that settings or a home directory on the developer's machine cannot change the
    // result of a case.
    if (name.starts_with("SATVIEW_") || name == "HOME" || name == "XDG_CONFIG_HOME") continue;
    // Skips the name and the first '=' only, so "A=b=c" gives the name "A" and the value "b=c".
    environment[name] = entry.substr(name.size() + 1);
  }
  // Comes after the filter and the copy, so a case can set HOME or a SATVIEW_ variable again and
  // its value wins over an inherited one.
  for (const auto& [name, value] : extraEnv) environment[name] = value;
  return environment;
}

// The password reaches the program in every way it accepts (and on the
// command line, where it is refused, and inside URLs, where a host belongs);
// whatever happens, neither it nor the user name before it shows up in what
// the program writes.
TEST(SatviewSettings, PasswordAppearsInNoOutput) {
  satview::test::TempDir dir;
  const std::string home = dir.Path().string();
  const std::string goodFile =
      WriteFile(dir.Path(), "good.conf", "ProxyUsername=alice\nProxyPassword=" + kPassword + "\n", 0600);
  // Mode 0644 is the point of this file: the case that uses it expects a refusal because others
  // can read the password.
  const std::string openFile = WriteFile(dir.Path(), "open.conf", "ProxyPassword=" + kPassword + "\n", 0644);
  const std::string noHostFile =
      WriteFile(dir.Path(), "nohost.conf", "ProxyPassword=" + kPassword + "\n", 0600);
  const std::string credentialsUrl = "http://alice:" + kPassword + "@127.0.0.1:3128";
  // The setting has to stay on the first line, since the expected message names the position as
  // ":1:".
  const std::string urlFile = WriteFile(dir.Path(), "url.conf", "ProxyServer=" + credentialsUrl + "\n", 0600);
  const std::string closed = std::to_string(satview::test::FreeLoopbackPort());
  const std::string picture = (dir.Path() / "out.png").string();
  const std::vector<std::string> render = {"render", "--preset", "2", "--size", "64x64", "--output", picture};
  // Takes the first list by value and extends that copy, so render can be reused. The result keeps
  // a's arguments in front: {"--settings", file} joined with render gives --settings, file,
  // render, --preset and so on.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    int ExitCode;
    // A piece of the expected output, not the whole of it; it may come from either stream.
    std::string Shows;
  };
  const std::map<std::string, std::string> base = {{"HOME", home}, {"QT_QPA_PLATFORM", "offscreen"}};
  auto env = [&base](std::map<std::string, std::string> more) {
    // map::insert leaves existing keys alone, so a case's own value would win over the one in
    // base.
    more.insert(base.begin(), base.end());
    return more;
  };
  const TCase cases[] = {
      {"password flag", {"--proxy-password", kPassword}, env({}), 2, "--proxy-password is not accepted"},
      {"joined password flag",
       {"--proxy-password=" + kPassword},
       env({}),
       2,
       "--proxy-password is not accepted"},
      {"bad port next to a password",
       {"--proxy-port", "x"},
       env({{"SATVIEW_PROXY_PASSWORD", kPassword}}),
       2,
       "--proxy-port: ProxyPort must be a number from 1 to 65535, got 'x'"},
      {"password with CR LF",
       {},
       env({{"SATVIEW_PROXY_PASSWORD", kPassword + "\r\n"}}),
       2,
       "SATVIEW_PROXY_PASSWORD: ProxyPassword must not contain control characters"},
      {"password file readable by others",
       {"--settings", openFile},
       env({}),
       2,
       openFile + ": holds ProxyPassword but can be read by others; run: chmod 600 " + openFile},
      {"render without a tile server host", with({"--settings", noHostFile}, render), env({}), 2,
       "TileServerHost is not set"},
      {"render through a proxy that is not there",
       with({"--settings", goodFile, "--tile-server-host", "127.0.0.1:" + closed, "--proxy-server",
             "127.0.0.1", "--proxy-port", closed},
            render),
       env({}), 3, "0 drawn"},
      {"render with the password from the environment", render,
       env({{"SATVIEW_PROXY_PASSWORD", kPassword},
            {"SATVIEW_PROXY_USERNAME", "alice"},
            {"SATVIEW_TILE_SERVER_HOST", "127.0.0.1:" + closed},
            {"SATVIEW_PROXY_SERVER", "127.0.0.1"},
            {"SATVIEW_PROXY_PORT", closed}}),
       3, "0 drawn"},
      {"proxy server flag as a URL with credentials",
       {"--proxy-server", credentialsUrl},
       env({}),
       2,
       "--proxy-server: ProxyServer must not contain '@'"},
      {"proxy server from the environment as a URL with credentials", render,
       env({{"SATVIEW_PROXY_SERVER", credentialsUrl}, {"SATVIEW_TILE_SERVER_HOST", "127.0.0.1:" + closed}}),
       2, "SATVIEW_PROXY_SERVER: ProxyServer must not contain '@'"},
      {"proxy server in the file as a URL with credentials", with({"--settings", urlFile}, render), env({}),
       2, urlFile + ":1: ProxyServer must not contain '@'"},
      {"tile server host as a URL with credentials", with({"--tile-server-host", credentialsUrl}, render),
       env({{"SATVIEW_PROXY_PASSWORD", kPassword}}), 2,
       "--tile-server-host: TileServerHost must not contain '@'"},
      {"tile URL with credentials", with({"--tile-url", credentialsUrl + "/{z}/{x}/{y}.png"}, render),
       env({{"SATVIEW_PROXY_PASSWORD", kPassword}}), 2,
       "--tile-url: TileUrl must not hold a user name or password"},
      {"proxy port as a URL with credentials", render,
       env({{"SATVIEW_PROXY_PORT", credentialsUrl}, {"SATVIEW_PROXY_PASSWORD", kPassword}}), 2,
       "SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got a value with '@'"},
      {"usage text with every secret set",
       {"--help"},
       env({{"SATVIEW_PROXY_PASSWORD", kPassword},
            {"SATVIEW_PROXY_SERVER", credentialsUrl},
            {"SATVIEW_TILE_SERVER_HOST", credentialsUrl}}),
       0,
       "--user-agent TEXT"},
      {"render usage text with the password set",
       {"render", "--help"},
       env({{"SATVIEW_PROXY_PASSWORD", kPassword}, {"SATVIEW_PROXY_USERNAME", "alice"}}),
       0,
       "usage: satview render"},
      {"render usage error with the password set",
       with({"--settings", goodFile}, {"render", "--preset", "9"}), env({}), 2, "--preset needs 1, 2 or 3"},
  };
  for (const TCase& c : cases) {
    // Adds the case name to any failure below, as all rows share the same four checks.
    SCOPED_TRACE(c.Name);
    std::vector<std::string> argv{SATVIEW_EXECUTABLE};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const satview::test::ProgramResult run = satview::test::RunProgram(argv, Environment(c.Env), dir.Path());
    const std::string output = run.out + run.err;
    EXPECT_EQ(c.ExitCode, run.status) << output;
    // Without this check a program that printed nothing would pass both searches below.
    EXPECT_NE(std::string::npos, output.find(c.Shows)) << output;
    EXPECT_EQ(std::string::npos, output.find(kPasswordPart)) << output;
    EXPECT_EQ(std::string::npos, output.find("alice")) << output;
  }
}

}  // namespace
