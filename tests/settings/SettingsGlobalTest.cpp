#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/SettingsFlags.h"
#include "settings/Settings.h"
#include "tests/settings/WriteFile.h"
#include "tests/support/Processes.h"

using namespace satview;

namespace {

// Sets or clears environment variables and puts the old values back when it goes.
class TEnvGuard {
 public:
  ~TEnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string ErrorOf(void (*action)()) {
  try {
    action();
  } catch (const ESettingsError& e) {
    return e.what();
  }
  return "";
}

// The whole life of the process-wide settings, from a fresh start; it is one
// test because the first load can happen only once per process.
TEST(ProcessSettings, LoadedOnceFromEnvironmentAndDefaultFileThenFixed) {
  satview::test::TempDir dir;
  TEnvGuard env;
  env.Set("HOME", dir.Path().string() + "/home");
  env.Set("XDG_CONFIG_HOME", dir.Path().string() + "/xdg");
  for (const char* name : {"SATVIEW_TILE_SERVER_HOST", "SATVIEW_PROXY_SERVER", "SATVIEW_PROXY_PORT",
                           "SATVIEW_PROXY_USERNAME", "SATVIEW_PROXY_PASSWORD"})
    env.Set(name, std::nullopt);
  WriteFile(dir.Path(), "xdg/satview/satview.conf", "TileServerHost=tiles.default\nProxyPort=1111\n", 0644);

  // A failed load names its source and is tried again by the next call.
  env.Set("SATVIEW_PROXY_PORT", "abc");
  EXPECT_EQ("SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got 'abc'",
            ErrorOf([] { GetSettings(); }));
  env.Set("SATVIEW_PROXY_PORT", "2222");
  env.Set("SATVIEW_PROXY_USERNAME", "alice");

  // Threads that race for the first load all see the one result.
  std::vector<TSettings> seen(8);
  {
    std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
    std::vector<std::thread> threads;
    for (auto& slot : seen)
      threads.emplace_back([&slot, &start] {
        start.arrive_and_wait();
        slot = GetSettings();
      });
    for (auto& t : threads) t.join();
  }
  const TSettings first = seen[0];
  for (const TSettings& s : seen) {
    EXPECT_EQ(first.TileServerHost, s.TileServerHost);
    EXPECT_EQ(first.ProxyPort, s.ProxyPort);
    EXPECT_EQ(first.ProxyUsername, s.ProxyUsername);
  }
  EXPECT_EQ("tiles.default", first.TileServerHost);
  EXPECT_EQ(2222, first.ProxyPort);
  EXPECT_EQ("alice", first.ProxyUsername);

  // Later changes of the sources do not reach a loaded run.
  env.Set("SATVIEW_PROXY_PORT", "3333");
  WriteFile(dir.Path(), "xdg/satview/satview.conf", "TileServerHost=tiles.changed\n", 0644);
  EXPECT_EQ("tiles.default", GetSettings().TileServerHost);
  EXPECT_EQ(2222, GetSettings().ProxyPort);

  // The program's start: flags over environment over the named file.
  std::string named =
      WriteFile(dir.Path(), "named.conf", "TileServerHost=tiles.named\nProxyServer=proxy.named\n");
  EXPECT_EQ((std::vector<std::string>{"satview", "-x"}),
            ConfigureSettings({"satview", "--settings", named, "--proxy-server=proxy.flag", "-x"}));
  EXPECT_EQ("tiles.named", GetSettings().TileServerHost);
  EXPECT_EQ("proxy.flag", GetSettings().ProxyServer);
  EXPECT_EQ(3333, GetSettings().ProxyPort);

  // A failed configuration leaves the installed settings alone.
  EXPECT_EQ("--proxy-port: ProxyPort must be a number from 1 to 65535, got '0'", ErrorOf([] {
              ConfigureSettings({"--proxy-port", "0"});
            }));
  EXPECT_EQ("tiles.named", GetSettings().TileServerHost);

  InstallSettings(TSettings{.TileServerHost = "tiles.installed"});
  EXPECT_EQ("tiles.installed", GetSettings().TileServerHost);
  EXPECT_EQ(8080, GetSettings().ProxyPort);
}

// Installing new settings replaces the earlier ones whole: nothing of them,
// the password least of all, carries over, and a copy taken before is its
// holder's and keeps its values.
TEST(InstallSettings, ReplacesTheEarlierSettingsWhole) {
  InstallSettings(
      TSettings{.TileServerHost = "tiles.first", .ProxyUsername = "u", .ProxyPassword = "first-secret"});
  const TSettings first = GetSettings();
  EXPECT_EQ("first-secret", first.ProxyPassword);
  InstallSettings(TSettings{.TileServerHost = "tiles.second"});
  EXPECT_EQ("tiles.second", GetSettings().TileServerHost);
  EXPECT_EQ("", GetSettings().ProxyUsername);
  EXPECT_EQ("", GetSettings().ProxyPassword);
  EXPECT_EQ("tiles.first", first.TileServerHost);
}

}  // namespace
