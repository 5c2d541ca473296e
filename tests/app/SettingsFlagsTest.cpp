#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/SettingsFlags.h"
#include "tests/settings/WriteFile.h"
#include "tests/support/Processes.h"

using namespace satview;

namespace {

const std::string kPassword = "Zq8-hunter-Pw";
// A piece from the middle of kPassword. Searching for it also catches a message that quotes the
// password only in part.
const std::string kPasswordPart = "hunter";

TEST(ParseSettingsFlags, TakesSettingsFlagsOutOfArgs) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    // The words that must come back, in their old order, with each settings flag and its value
    // gone.
    std::vector<std::string> Rest;
    TSettingsFlags Flags;
  };
  // No word is skipped as a program name: a list holding only "--settings=/a b.conf" comes back
  // empty. A name must match in full, so "--proxy-servers=x" and "-proxy-port" with its single
  // dash pass through untouched. Values stay text, as "3128" shows.
  const TCase cases[] = {
      {"no flags", {"satview", "-platform", "offscreen"}, {"satview", "-platform", "offscreen"}, {}},
      {"separate and joined values",
       {"satview", "--tile-server-host", "tiles:81", "-x", "--proxy-port=3128", "--proxy-server", "proxy",
        "--proxy-username=alice", "--settings", "/etc/s.conf", "last"},
       {"satview", "-x", "last"},
       {.SettingsFile = "/etc/s.conf",
        .Values = {{"TileServerHost", "tiles:81"},
                   {"ProxyServer", "proxy"},
                   {"ProxyPort", "3128"},
                   {"ProxyUsername", "alice"}}}},
      {"--settings=FILE", {"--settings=/a b.conf"}, {}, {.SettingsFile = "/a b.conf"}},
      {"a later flag wins",
       {"--proxy-server", "a", "--proxy-server=b"},
       {},
       {.Values = {{"ProxyServer", "b"}}}},
      {"an empty joined value is a value", {"--proxy-server="}, {}, {.Values = {{"ProxyServer", ""}}}},
      {"'=' inside a joined value", {"--proxy-username=a=b"}, {}, {.Values = {{"ProxyUsername", "a=b"}}}},
      {"similar names are not settings flags",
       {"--proxy-servers=x", "--settingsfile", "-proxy-port"},
       {"--proxy-servers=x", "--settingsfile", "-proxy-port"},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Filled in place by the parser, so each case needs a fresh one or it would inherit the values
    // of the case before.
    TSettingsFlags flags;
    // This call also fills flags, so it has to come before the two checks that read them.
    EXPECT_EQ(c.Rest, ParseSettingsFlags(c.Args, flags));
    EXPECT_EQ(c.Flags.SettingsFile, flags.SettingsFile);
    EXPECT_EQ(c.Flags.Values, flags.Values);
  }
}

TEST(ParseSettingsFlags, Errors) {
  // One text for every password row, whether the value is separate, joined or absent.
  const std::string noPasswordFlag =
      "--proxy-password is not accepted: a command line can be seen by every user of the machine; the "
      "password is taken only from the settings file (ProxyPassword, mode 600) or from "
      "SATVIEW_PROXY_PASSWORD";
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
  };
  // A settings flag is not taken as the value of the one before it, so "--settings --proxy-port 1"
  // lacks a value. The password flag is refused by its name before a value is looked for: given
  // alone, it gets the refusal and not "needs a value".
  const TCase cases[] = {
      {"value missing at the end",
       {"satview", "--proxy-port"},
       "--proxy-port needs a value: --proxy-port VALUE or --proxy-port=VALUE"},
      {"another flag where the value should be",
       {"--settings", "--proxy-port", "1"},
       "--settings needs a value: --settings VALUE or --settings=VALUE"},
      {"password flag with separate value", {"satview", "--proxy-password", kPassword}, noPasswordFlag},
      {"password flag with joined value", {"--proxy-password=" + kPassword, "x"}, noPasswordFlag},
      {"password flag after good flags",
       {"--proxy-port", "1", "--proxy-password", kPassword},
       noPasswordFlag},
      {"password flag without a value", {"--proxy-password"}, noPasswordFlag},
      {"value missing after a joined flag",
       {"--proxy-server=p", "--tile-server-host"},
       "--tile-server-host needs a value: --tile-server-host VALUE or --tile-server-host=VALUE"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsFlags flags;
    std::string message;
    try {
      ParseSettingsFlags(c.Args, flags);
    } catch (const ESettingsError& e) {
      message = e.what();
    }
    EXPECT_EQ(c.Message, message);
    // Runs for every row, though only the password rows could fail it. It states the rule by
    // itself, so it still holds if the expected texts are edited.
    EXPECT_EQ(std::string::npos, message.find(kPasswordPart)) << message;
  }
}

// The settings part of "satview --help", generated from the settings table.
TEST(SettingsUsage, ListsEveryFlagVariableAndKey) {
  EXPECT_EQ(
      "Settings flags:\n"
      "  --settings FILE          read the settings from FILE instead of the default file\n"
      "  --tile-server-host HOST  the tile server, HOST or HOST:PORT\n"
      "  --tile-url URL           a tile URL template ({z} {x} {y} {-y} {q} {quadkey} {s}), file:// too, or "
      "mbtiles:///FILE\n"
      "  --tile-subdomains LIST   what {s} in the tile URL takes, a comma list\n"
      "  --tile-size 256|512      pixels a side of the tile URL's tiles (default 256)\n"
      "  --min-zoom Z             the tile URL's least detailed zoom, 0..20 (default 0)\n"
      "  --max-zoom Z             the tile URL's most detailed zoom, 0..20; deeper views enlarge it (default "
      "20)\n"
      "  --bounds W,S,E,N         where the tile URL has tiles, in degrees\n"
      "  --zoom-offset N          what the tile URL's {z} adds to the tile's zoom, -20..20 (default 0)\n"
      "  --layer NAME             the layer of a wmts: or wms: TileUrl (needed when it has several)\n"
      "  --style NAME             the layer's style (default: the layer's default)\n"
      "  --image-format TYPE      the media type of a wmts: or wms: TileUrl's tiles (default: a PNG or JPEG "
      "one)\n"
      "  --tile-matrix-set NAME   the WMTS tile matrix set (default: the first Web Mercator pyramid)\n"
      "  --dimensions LIST        the WMTS layer's dimensions, NAME=VALUE pairs such as Time=2024-05-01\n"
      "  --proxy-server HOST      the proxy: HOST[:PORT] (HTTP), or after http://, https://, socks5:// or "
      "socks5h://\n"
      "  --proxy-port PORT        the proxy's port (default 8080)\n"
      "  --proxy-username NAME    the user name for the proxy\n"
      "  --proxy-auth SCHEME      how the proxy checks the login: basic, digest, ntlm, negotiate or any "
      "(default "
      "basic)\n"
      "  --tls-ca-file FILE       extra trusted CA certificates (PEM) for https\n"
      "  --user-agent TEXT        the User-Agent header (default Mozilla/3.0 (compatible; Indy Library))\n"
      "  --connections N          tile requests at once, 1..64 (above 16 for a TileUrl service) (default 1)\n"
      "  --tile-pause-ms MS       pause after each tile from the server, 0..1000 ms (default 20)\n"
      "  --cache off|on|DIR       tile cache: off, on or /a/folder (default off)\n"
      "  --cache-max-mb MB        bound of each cache file in MB (default 1024)\n"
      "  --cache-days DAYS        days a cached tile that states no life stays fresh (default 7)\n"
      "  --live-window on|off     the preset buttons fill without blocking the window (default off)\n"
      "  --cache-fallback on|off  offline, draw a tile the cache lacks from the deepest cached zoom above it "
      "(default "
      "off)\n"
      "  --attribution TEXT       whose imagery it is, printed with every picture and written into exports\n"
      "  --source NAME            which [Source NAME] section of the settings file to use (default: the "
      "first)\n"
      "  --window-layout LAYOUT   the window: form (the preset buttons) or map (a map filling the window) "
      "(default form)\n"
      "  Each flag also takes the form --flag=VALUE. The proxy password and HttpHeaders\n"
      "  are never taken from the command line.\n"
      "\n"
      "Environment (overrides the settings file; the flags override both):\n"
      "  SATVIEW_TILE_SERVER_HOST, SATVIEW_TILE_URL, SATVIEW_TILE_SUBDOMAINS,\n"
      "  SATVIEW_TILE_SIZE, SATVIEW_MIN_ZOOM, SATVIEW_MAX_ZOOM, SATVIEW_BOUNDS,\n"
      "  SATVIEW_ZOOM_OFFSET, SATVIEW_LAYER, SATVIEW_STYLE, SATVIEW_IMAGE_FORMAT,\n"
      "  SATVIEW_TILE_MATRIX_SET, SATVIEW_DIMENSIONS, SATVIEW_PROXY_SERVER,\n"
      "  SATVIEW_PROXY_PORT, SATVIEW_PROXY_USERNAME, SATVIEW_PROXY_PASSWORD,\n"
      "  SATVIEW_PROXY_AUTH, SATVIEW_HTTP_HEADERS, SATVIEW_TLS_CA_FILE,\n"
      "  SATVIEW_USER_AGENT, SATVIEW_CONNECTIONS, SATVIEW_TILE_PAUSE_MS, SATVIEW_CACHE,\n"
      "  SATVIEW_CACHE_MAX_MB, SATVIEW_CACHE_DAYS, SATVIEW_LIVE_WINDOW,\n"
      "  SATVIEW_CACHE_FALLBACK, SATVIEW_ATTRIBUTION, SATVIEW_SOURCE,\n"
      "  SATVIEW_WINDOW_LAYOUT\n"
      "\n"
      "Settings file: $XDG_CONFIG_HOME/satview/satview.conf, or\n"
      "  $HOME/.config/satview/satview.conf when XDG_CONFIG_HOME is not set; lines\n"
      "  Name=Value with the names TileServerHost, TileUrl, TileSubdomains, TileSize,\n"
      "  MinZoom, MaxZoom, Bounds, ZoomOffset, Layer, Style, ImageFormat,\n"
      "  TileMatrixSet, Dimensions, ProxyServer, ProxyPort, ProxyUsername,\n"
      "  ProxyPassword, ProxyAuth, HttpHeaders, TlsCaFile, UserAgent, Connections,\n"
      "  TilePauseMs, Cache, CacheMaxMB, CacheDays, LiveWindow, CacheFallback,\n"
      "  Attribution, Source and WindowLayout (keep the file at mode 600).\n",
      SettingsUsage());
}

// What lets a new setting be one row: every name is unique, every setting is
// reachable from the file, the environment and (unless secret) the command
// line, and the usage text shows it.
TEST(SettingsTable, EveryRowIsReachable) {
  // One set takes keys, variables and flags together, so a name may not occur twice even across
  // the three kinds.
  std::set<std::string_view> names;
  const std::string usage = SettingsUsage();
  for (const TSettingDef& s : SettingsTable()) {
    SCOPED_TRACE(std::string(s.Key));
    EXPECT_TRUE(names.insert(s.Key).second);
    EXPECT_TRUE(names.insert(s.EnvName).second);
    EXPECT_TRUE(s.EnvName.starts_with("SATVIEW_"));
    // Compares addresses: the lookup must return this very row, not a copy or another row with the
    // same key.
    EXPECT_EQ(&s, FindSetting(s.Key));
    EXPECT_NE(std::string::npos, usage.find(s.EnvName));
    EXPECT_NE(std::string::npos, usage.find(s.Key));
    TSettingsFlags flags;
    if (s.Secret()) {
      // A secret setting has no working flag. RefusedFlag gives the spelling a user might try, and
      // the parser must throw on it.
      EXPECT_THROW(ParseSettingsFlags({RefusedFlag(s) + "=x"}, flags), ESettingsError);
      // The checks below need a flag that works, which a secret row does not have.
      continue;
    }
    EXPECT_TRUE(names.insert(s.Flag).second);
    // Both words must be consumed, leaving nothing. The plain "v" is accepted even for ports and
    // counts, so this step does not check what a value means.
    EXPECT_TRUE(ParseSettingsFlags({std::string(s.Flag), "v"}, flags).empty());
    EXPECT_EQ(1u, flags.Values.count(s.Key));
    // The two spaces at the end make the value name match as a whole word and keep a gap before
    // the description. "--tile-server-host HOST" has exactly two, so a longer flag needs a wider
    // column.
    EXPECT_NE(std::string::npos, usage.find(std::string(s.Flag) + " " + std::string(s.ValueName) + "  "));
  }
}

}  // namespace

namespace {

// The window's start keeps the other arguments beside a settings error, so
// that it can open and show the error; a flag that cannot be split off leaves
// no arguments to go on with.
TEST(TryConfigureSettings, KeepsTheArgumentsBesideASettingsError) {
  satview::test::TempDir dir;
  const std::string typo = WriteFile(dir.Path(), "typo.conf", "ProxyPortt=3\n");
  const std::string open = WriteFile(dir.Path(), "open.conf", "ProxyPassword=" + kPassword + "\n", 0644);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool rest;
    std::string error;
  };
  const Case cases[] = {
      {"a typo in the file",
       {"--settings", typo, "--area", "1,2,3,4"},
       true,
       typo + ":1: unknown setting 'ProxyPortt'"},
      {"a file with a password others can read",
       {"--settings", open},
       true,
       open + ": holds ProxyPassword but can be read by others"},
      {"a bad value of a flag",
       {"--proxy-port", "x", "-style", "fusion"},
       true,
       "--proxy-port: ProxyPort must be"},
      {"the password as a flag", {"--proxy-password", kPassword}, false, "--proxy-password is not accepted"},
      {"a flag without its value",
       {"--area", "1,2,3,4", "--proxy-port"},
       false,
       "--proxy-port needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TStartSettings start = TryConfigureSettings(c.args);
    ASSERT_TRUE(start.Error);
    EXPECT_EQ(start.Error->find(c.error), 0u) << *start.Error;
    EXPECT_EQ(start.Error->find(kPasswordPart), std::string::npos) << *start.Error;
    ASSERT_EQ(start.Rest.has_value(), c.rest);
    if (!c.rest) continue;
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i] == "--settings" || c.args[i] == "--proxy-port") {
        ++i;
        continue;
      }
      expected.push_back(c.args[i]);
    }
    EXPECT_EQ(*start.Rest, expected);
  }
}

}  // namespace
