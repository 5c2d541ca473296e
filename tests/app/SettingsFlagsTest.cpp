#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/SettingsFlags.h"

using namespace satview;

namespace {

const std::string kPassword = "Zq8-hunter-Pw";
const std::string kPasswordPart = "hunter";

TEST(ParseSettingsFlags, TakesSettingsFlagsOutOfArgs) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Rest;
    TSettingsFlags Flags;
  };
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
    TSettingsFlags flags;
    EXPECT_EQ(c.Rest, ParseSettingsFlags(c.Args, flags));
    EXPECT_EQ(c.Flags.SettingsFile, flags.SettingsFile);
    EXPECT_EQ(c.Flags.Values, flags.Values);
  }
}

TEST(ParseSettingsFlags, Errors) {
  const std::string noPasswordFlag =
      "--proxy-password is not accepted: a command line can be seen by every user of the machine; the "
      "password is taken only from the settings file (ProxyPassword, mode 600) or from "
      "SATVIEW_PROXY_PASSWORD";
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
  };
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
      "  --max-zoom Z             the tile URL's most detailed zoom, 0..20; deeper views enlarge it (default 20)\n"
      "  --bounds W,S,E,N         where the tile URL has tiles, in degrees\n"
      "  --zoom-offset N          what the tile URL's {z} adds to the tile's zoom, -20..20 (default 0)\n"
      "  --layer NAME             the layer of a wmts: or wms: TileUrl (needed when it has several)\n"
      "  --style NAME             the layer's style (default: the layer's default)\n"
      "  --image-format TYPE      the media type of a wmts: or wms: TileUrl's tiles (default: a PNG or JPEG one)\n"
      "  --tile-matrix-set NAME   the WMTS tile matrix set (default: the first Web Mercator pyramid)\n"
      "  --dimensions LIST        the WMTS layer's dimensions, NAME=VALUE pairs such as Time=2024-05-01\n"
      "  --proxy-server HOST      the HTTP proxy (empty: connect straight to the tile server)\n"
      "  --proxy-port PORT        the proxy's port (default 8080)\n"
      "  --proxy-username NAME    the user name for the proxy\n"
      "  --tls-ca-file FILE       extra trusted CA certificates (PEM) for https\n"
      "  --user-agent TEXT        the User-Agent header (default Mozilla/3.0 (compatible; Indy Library))\n"
      "  --connections N          tile requests at once, 1..16 (default 1)\n"
      "  --tile-pause-ms MS       pause after each tile from the server, 0..1000 ms (default 20)\n"
      "  --cache off|on|DIR       tile cache: off, on or /a/folder (default off)\n"
      "  --cache-max-mb MB        bound of each cache file in MB (default 1024)\n"
      "  --cache-days DAYS        days a cached tile that states no life stays fresh (default 7)\n"
      "  --live-window on|off     the preset buttons fill without blocking the window (default off)\n"
      "  --cache-fallback on|off  offline, draw a tile the cache lacks from the deepest cached zoom above it (default "
      "off)\n"
      "  --attribution TEXT       whose imagery it is, printed with every picture and written into exports\n"
      "  --source NAME            which [Source NAME] section of the settings file to use (default: the first)\n"
      "  Each flag also takes the form --flag=VALUE. The proxy password is never taken\n"
      "  from the command line.\n"
      "\n"
      "Environment (overrides the settings file; the flags override both):\n"
      "  SATVIEW_TILE_SERVER_HOST, SATVIEW_TILE_URL, SATVIEW_TILE_SUBDOMAINS,\n"
      "  SATVIEW_TILE_SIZE, SATVIEW_MIN_ZOOM, SATVIEW_MAX_ZOOM, SATVIEW_BOUNDS,\n"
      "  SATVIEW_ZOOM_OFFSET, SATVIEW_LAYER, SATVIEW_STYLE, SATVIEW_IMAGE_FORMAT,\n"
      "  SATVIEW_TILE_MATRIX_SET, SATVIEW_DIMENSIONS, SATVIEW_PROXY_SERVER,\n"
      "  SATVIEW_PROXY_PORT, SATVIEW_PROXY_USERNAME, SATVIEW_PROXY_PASSWORD,\n"
      "  SATVIEW_TLS_CA_FILE, SATVIEW_USER_AGENT, SATVIEW_CONNECTIONS,\n"
      "  SATVIEW_TILE_PAUSE_MS, SATVIEW_CACHE, SATVIEW_CACHE_MAX_MB,\n"
      "  SATVIEW_CACHE_DAYS, SATVIEW_LIVE_WINDOW, SATVIEW_CACHE_FALLBACK,\n"
      "  SATVIEW_ATTRIBUTION, SATVIEW_SOURCE\n"
      "\n"
      "Settings file: $XDG_CONFIG_HOME/satview/satview.conf, or\n"
      "  $HOME/.config/satview/satview.conf when XDG_CONFIG_HOME is not set; lines\n"
      "  Name=Value with the names TileServerHost, TileUrl, TileSubdomains, TileSize,\n"
      "  MinZoom, MaxZoom, Bounds, ZoomOffset, Layer, Style, ImageFormat,\n"
      "  TileMatrixSet, Dimensions, ProxyServer, ProxyPort, ProxyUsername,\n"
      "  ProxyPassword, TlsCaFile, UserAgent, Connections, TilePauseMs, Cache,\n"
      "  CacheMaxMB, CacheDays, LiveWindow, CacheFallback, Attribution and Source (keep\n"
      "  the file at mode 600).\n",
      SettingsUsage());
}

// What lets a new setting be one row: every name is unique, every setting is
// reachable from the file, the environment and (unless secret) the command
// line, and the usage text shows it.
TEST(SettingsTable, EveryRowIsReachable) {
  std::set<std::string_view> names;
  const std::string usage = SettingsUsage();
  for (const TSettingDef& s : SettingsTable()) {
    SCOPED_TRACE(std::string(s.Key));
    EXPECT_TRUE(names.insert(s.Key).second);
    EXPECT_TRUE(names.insert(s.EnvName).second);
    EXPECT_TRUE(s.EnvName.starts_with("SATVIEW_"));
    EXPECT_EQ(&s, FindSetting(s.Key));
    EXPECT_NE(std::string::npos, usage.find(s.EnvName));
    EXPECT_NE(std::string::npos, usage.find(s.Key));
    TSettingsFlags flags;
    if (s.Secret()) {
      EXPECT_THROW(ParseSettingsFlags({RefusedFlag(s) + "=x"}, flags), ESettingsError);
      continue;
    }
    EXPECT_TRUE(names.insert(s.Flag).second);
    EXPECT_TRUE(ParseSettingsFlags({std::string(s.Flag), "v"}, flags).empty());
    EXPECT_EQ(1u, flags.Values.count(s.Key));
    EXPECT_NE(std::string::npos, usage.find(std::string(s.Flag) + " " + std::string(s.ValueName) + "  "));
  }
}

}  // namespace
