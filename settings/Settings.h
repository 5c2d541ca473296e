#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/HostPort.h"
#include "platform/HttpRequest.h"
#include "tiles/TileGeometry.h"

namespace satview {

// What the window is: the form with its preset buttons, or a map that takes
// the whole window.
enum class TWindowLayout { Form, Map };
// The defaults of the settings that have one, written once: the settings
// table shows them in the usage text and the fills fall back on them.
inline constexpr int kDefaultProxyPort = 8080;
inline constexpr int kDefaultConnections = 1;
inline constexpr int kDefaultTilePauseMs = 20;
inline constexpr int kDefaultCacheMaxMB = 1024;
inline constexpr int kDefaultCacheDays = 7;

// The settings of a run, read once before the first tile request.
struct TSettings {
  std::string TileServerHost;  // host or host:port of the tile server
  // A checked URL template (ParseTileUrlTemplate); empty: the tile URL is built
  // from TileServerHost. When set, TileServerHost is not needed.
  std::string TileUrl;
  std::vector<std::string> TileSubdomains;  // what {s} in TileUrl takes
  // Pixels a side of TileUrl's tiles, 256 or 512; unset: 256, and a tile of
  // another size is drawn as it always was rather than refused.
  std::optional<int> TileSize;
  // The zooms TileUrl's source holds, inclusive, 0..20; unset: all, or what
  // an MBTiles file's metadata declares.
  std::optional<int> MinZoom;
  std::optional<int> MaxZoom;
  // Where it holds tiles, in degrees; unset: the world, or the metadata's.
  std::optional<TGeoRect> Bounds;
  // What the service's {z} adds to the tile's zoom, -20..20; unset: 0.
  std::optional<int> ZoomOffset;
  // What to take from a service's document (TileUrl=wmts:, wms:,
  // tilejson:); empty: the document's default (its only layer, the layer's
  // default style, a PNG or JPEG format, the first Web Mercator matrix set,
  // each dimension's default).
  std::string Layer;
  std::string Style;
  std::string ImageFormat;  // a media type: image/png
  std::string TileMatrixSet;
  std::vector<std::pair<std::string, std::string>> Dimensions;  // name, value: Time=2024-05-01
  std::string ProxyServer;                                      // empty: connect straight to the tile server
  // How the proxy is spoken to: empty for a bare host (an HTTP proxy, the
  // fixed exchange), else the scheme ProxyServer was written with: "http",
  // "https" (TLS to the proxy), "socks5" or "socks5h" (the proxy resolves).
  std::string ProxyScheme;
  int ProxyPort = kDefaultProxyPort;
  // How the proxy checks the credentials: basic, digest, ntlm, negotiate or any.
  std::string ProxyAuth{"basic"};
  std::string ProxyUsername;
  std::string ProxyPassword;  // never printed, logged or taken from a command line
  std::string TlsCaFile;      // PEM file of extra trusted certificates; empty: the system's only
  // Sent with every request of a URL template's service. May hold keys:
  // treated like the password (never printed, logged or cached, never from
  // a command line).
  std::vector<std::pair<std::string, std::string>> HttpHeaders;
  std::string UserAgent{kDefaultUserAgent};
  // The fast-fill settings. Unset means not given: the fill then keeps its
  // default (sequential, paced, uncached) unless --fast picks other values.
  std::optional<int> Connections;    // requests at once, 1..64 (above 16: a TileUrl service)
  std::optional<int> TilePauseMs;    // pause after each tile from the server, 0..1000
  std::optional<std::string> Cache;  // "off", "on" or an absolute folder
  std::optional<int> CacheMaxMB;     // bound of each cache file, 1..1048576
  // Days a cached tile whose answer stated no life stays fresh, 0..3650; 0
  // revalidates every such tile.
  std::optional<int> CacheDays;
  // The preset buttons fill without blocking the window, as its moves do.
  bool LiveWindow = false;
  TWindowLayout WindowLayout = TWindowLayout::Form;
  // Offline, a tile the cache lacks is drawn from the deepest cached zoom
  // above it instead of being missing.
  bool CacheFallback = false;
  // Whose imagery it is, as the source asks maps made from it to say; empty
  // when the settings give none.
  std::string Attribution;
  // The [Source NAME] section of the settings file that the run uses; empty
  // when the file has none.
  std::string Source;
  // ProxyPort came from a source rather than its default; a port written in
  // ProxyServer is then refused instead of taken.
  bool ProxyPortGiven = false;
};

class ESettingsError : public Exception {
 public:
  using Exception::Exception;
};

// A copy of the settings of this run. The first call, unless InstallSettings
// came first, loads them from the environment and the default settings file.
// Once a load has succeeded every call gives the same values until the next
// InstallSettings; a failed load raises ESettingsError and is tried again by
// the next call. Only the run's current settings are kept: a copy is its
// holder's.
TSettings GetSettings();

// Fixes the settings for the rest of the run (the program's start; tests).
// The settings they replace are dropped, their password wiped first.
void InstallSettings(const TSettings& settings);

// The pieces GetSettings is made of, free of global state.

// One setting, declared once: where it is read from, what it fills and how
// its value is checked. The file reader, the environment, the command-line
// flags, the usage text and the messages all go through SettingsTable().
struct TSettingDef {
  std::string_view Key;      // the settings file's name: ProxyPort
  std::string_view EnvName;  // SATVIEW_PROXY_PORT
  // --proxy-port; empty for a secret, which a command line would show to
  // every user of the machine.
  std::string_view Flag;
  std::string_view ValueName;  // PORT, as the usage text shows the value
  std::string_view Help;       // one line for the usage text
  std::string_view Default;    // shown in the usage text; empty when there is none
  // Checks value (read from source, for the message) and stores it in settings;
  // raises ESettingsError naming the setting and source.
  void (*Store)(std::string_view source, const std::string& value, TSettings& settings);

  bool Secret() const { return Flag.empty(); }
};

// Every setting, in the order the usage text and the messages list them.
std::span<const TSettingDef> SettingsTable();

// The row whose file key is key; nullptr when there is none.
const TSettingDef* FindSetting(std::string_view key);

// The file keys joined with ", ", as the messages list them.
std::string SettingKeyList();

// The flag a secret would have (--proxy-password), and the error that refuses it
// wherever it shows up: a command line can be seen by every user of the machine.
std::string RefusedFlag(const TSettingDef& secret);
ESettingsError SecretFlagError(const TSettingDef& secret);

// Looks up an environment variable; nullopt when it is not set.
using TEnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// One Key=value line of a settings text, checked already, kept to be applied
// later (a named source's lines go over the shared ones once the run's source
// is known).
struct TSettingLine {
  const TSettingDef* Setting = nullptr;
  std::string Value;
  std::string Where;  // FILE:LINE, for the messages
};

// A [Source NAME] section: the settings of one tile source.
struct TSourceSection {
  std::string Name;
  std::vector<TSettingLine> Lines;
};

// What a settings text sets over the defaults.
struct TSettingsText {
  // The lines before the first section: what every source shares.
  TSettings Settings;
  std::string_view Secret;  // the key of the first secret the text holds; empty when none
  // The [Source NAME] sections, in the text's order.
  std::vector<TSourceSection> Sources;
};

// Parses Name=Value lines (blank lines and # comments skipped, blanks around
// names and values dropped, a later line overriding an earlier one) and checks
// each value where it is read. A line [Source NAME] starts the section of a
// named source, up to the next one; Source= belongs before the first. Errors
// name sourceName:LINE.
TSettingsText ParseSettingsText(std::string_view text, std::string_view sourceName);

// The names of the settings file's sources ([Source NAME] sections), in its
// order; empty when it has none.
std::vector<std::string> SourceNames(const TSettingsText& text);

// What the command line gave, already split off the program's arguments.
struct TSettingsFlags {
  std::optional<std::string> SettingsFile;  // --settings: read this file instead of the default one
  // Values by setting key (ProxyPort); messages name the setting's flag as the source.
  std::map<std::string, std::string, std::less<>> Values;
};

// $XDG_CONFIG_HOME/satview/satview.conf, else $HOME/.config/satview/satview.conf;
// empty when neither variable gives an absolute directory.
std::string DefaultSettingsPath(const TEnvLookup& env);

// Reads the settings file (flags.SettingsFile, else the default one, which may
// be missing), then the SATVIEW_* variables, then the flags; each later source
// overrides the earlier ones key by key. Every value is checked where it is read;
// a secret among the flags' values is refused. When the file has [Source NAME]
// sections, the one named by Source (flag, then SATVIEW_SOURCE, then the
// file), else the first, goes over the file's shared lines.
TSettings LoadSettings(const TSettingsFlags& flags, const TEnvLookup& env);

// The settings file's sources with the settings each would run with (as
// LoadSettings with that Source given); empty when the file has none.
std::vector<TSettings> LoadSources(const TSettingsFlags& flags, const TEnvLookup& env);

// settings.TileServerHost, or ESettingsError saying how to set it when it is empty.
const std::string& RequireTileServerHost(const TSettings& settings);

// Raises ESettingsError when settings name no tile server at all: neither
// TileUrl nor TileServerHost (the message is RequireTileServerHost's).
void RequireTileServer(const TSettings& settings);

}  // namespace satview
