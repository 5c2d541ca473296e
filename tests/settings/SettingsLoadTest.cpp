/*
 * Checks how the settings are put together from a file, the environment and the command line's
 * flags, and what is said when a value cannot be used. Tests hand LoadSettings a TSettingsFlags
 * and an environment made by EnvFrom, so they need not touch the variables of the process.
 * LoadError turns a thrown ESettingsError into its text, and an empty text stands for success in
 * the tables. Two rules run through the file: a later source wins key by key (file, then
 * environment, then flags), and no message may show the password or a part of it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "tests/settings/EnvFrom.h"
#include "tests/settings/WriteFile.h"
#include "tests/support/Processes.h"

using namespace satview;

namespace {

// Every bad-input case carries this password somewhere it is read from; no
// message may contain it, not even a part of it.
const std::string kPassword = "Zq8-hunter-Pw";
// Searching for a fragment also catches a message that shows the password cut short or with its
// ends masked.
const std::string kPasswordPart = "hunter";

// Pieces of the expected messages.
const std::string kPasswordLine = "ProxyPassword=" + kPassword + "\n";
// Has to match the message's list word for word and in its order, so a setting that is added,
// renamed or moved means a change here too.
const std::string kKnownKeys =
    "the settings are TileServerHost, TileUrl, TileSubdomains, TileSize, MinZoom, MaxZoom, Bounds, "
    "ZoomOffset, "
    "Layer, Style, ImageFormat, TileMatrixSet, Dimensions, ProxyServer, ProxyPort, ProxyUsername, "
    "ProxyPassword, ProxyAuth, HttpHeaders, TlsCaFile, UserAgent, Connections, TilePauseMs, Cache, "
    "CacheMaxMB, "
    "CacheDays, LiveWindow, CacheFallback, Attribution, Source, WindowLayout";
// Ends right before the quoted value, so a row appends just the text it expects to be shown. Rows
// about '@' do not use it, because those messages leave the value out.
const std::string kHostWhy =
    ": it is a bare host name that goes as written into the request line and the Host header; got ";

// Replaces each occurrence and goes on behind the inserted text, so a replacement that contains
// the searched text is not searched again. The text to replace must not be empty: it would be
// found at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Starts with one empty part, so "a,b" gives two entries and "" gives one empty entry. Blanks are
// kept and empty entries are not refused, unlike in the loader, so this suits only values that are
// already well formed.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == ',')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// Runs LoadSettings and returns the ESettingsError text, or "" on success.
std::string LoadError(const TSettingsFlags& flags, const TEnvMap& env) {
  // Only ESettingsError becomes a text. An exception of another type leaves this function and
  // fails the test, so it cannot be taken for a proper refusal.
  try {
    LoadSettings(flags, EnvFrom(env));
  } catch (const ESettingsError& e) {
    return e.what();
  }
  return "";
}

// Compares field by field, so that a failure names the setting that moved. Fields not listed here,
// such as Layer, Bounds, ProxyAuth and HttpHeaders, are not seen by the tables that rely on this
// function; they are checked by tests of their own, and a new setting takes part only once it is
// added.
void ExpectSettings(const TSettings& expected, const TSettings& actual) {
  EXPECT_EQ(expected.TileServerHost, actual.TileServerHost);
  EXPECT_EQ(expected.ProxyServer, actual.ProxyServer);
  EXPECT_EQ(expected.ProxyPort, actual.ProxyPort);
  EXPECT_EQ(expected.ProxyUsername, actual.ProxyUsername);
  EXPECT_EQ(expected.ProxyPassword, actual.ProxyPassword);
  EXPECT_EQ(expected.TileUrl, actual.TileUrl);
  EXPECT_EQ(expected.TileSubdomains, actual.TileSubdomains);
  EXPECT_EQ(expected.TlsCaFile, actual.TlsCaFile);
  EXPECT_EQ(expected.UserAgent, actual.UserAgent);
  EXPECT_EQ(expected.Connections, actual.Connections);
  EXPECT_EQ(expected.TilePauseMs, actual.TilePauseMs);
  EXPECT_EQ(expected.Cache, actual.Cache);
  EXPECT_EQ(expected.CacheMaxMB, actual.CacheMaxMB);
  EXPECT_EQ(expected.CacheDays, actual.CacheDays);
  EXPECT_EQ(expected.LiveWindow, actual.LiveWindow);
  EXPECT_EQ(expected.WindowLayout, actual.WindowLayout);
}

// Runs each key of the table through the eight ways in which file, environment and flag can be
// present or absent, so the order of the sources is shown for each of these keys and not just for
// one of them.
TEST(LoadSettings, LaterSourceWinsKeyByKey) {
  satview::test::TempDir dir;
  // These have to be real files, because TlsCaFile is refused when its path cannot be read or is
  // not a regular file. Their content does not matter here, so they are empty.
  const std::string caFile = WriteFile(dir.Path(), "file-ca.pem", "");
  const std::string caEnv = WriteFile(dir.Path(), "env-ca.pem", "");
  const std::string caFlag = WriteFile(dir.Path(), "flag-ca.pem", "");
  // Set writes a value into the expected settings the way the loader should understand it, such as
  // text to number. Neighbouring sources give different values, so the result tells whether the
  // later one took over. FlagValue is null where HasFlag is false and must not be read then.
  struct TKey {
    const char* FileKey;
    const char* EnvName;
    bool HasFlag;
    void (*Set)(TSettings&, const std::string&);
    const char* FileValue;
    const char* EnvValue;
    const char* FlagValue;
  };
  // The lambdas capture nothing, which is what lets them be kept as plain function pointers. The
  // three CA paths are kept only as c_str() pointers, so their strings have to live as long as
  // this table.
  const TKey keys[] = {
      {"TileServerHost", "SATVIEW_TILE_SERVER_HOST", true,
       [](TSettings& s, const std::string& v) { s.TileServerHost = v; }, "file.example:81", "env.example:82",
       "flag.example:83"},
      {"ProxyServer", "SATVIEW_PROXY_SERVER", true,
       [](TSettings& s, const std::string& v) { s.ProxyServer = v; }, "proxy-file", "proxy-env",
       "proxy-flag"},
      {"ProxyPort", "SATVIEW_PROXY_PORT", true,
       [](TSettings& s, const std::string& v) { s.ProxyPort = std::stoi(v); }, "1001", "1002", "1003"},
      {"ProxyUsername", "SATVIEW_PROXY_USERNAME", true,
       [](TSettings& s, const std::string& v) { s.ProxyUsername = v; }, "user-file", "user-env", "user-flag"},
      {"ProxyPassword", "SATVIEW_PROXY_PASSWORD", false,
       [](TSettings& s, const std::string& v) { s.ProxyPassword = v; }, "pw-file", "pw-env", nullptr},
      {"TileUrl", "SATVIEW_TILE_URL", true, [](TSettings& s, const std::string& v) { s.TileUrl = v; },
       "http://file.example/{z}/{x}/{y}.png", "https://env.example:8443/t/{z}/{x}/{-y}",
       "HTTP://flag.example/{quadkey}"},
      {"TileSubdomains", "SATVIEW_TILE_SUBDOMAINS", true,
       [](TSettings& s, const std::string& v) { s.TileSubdomains = SplitCommas(v); }, "a,b,c", "x", "t1,t2"},
      {"TlsCaFile", "SATVIEW_TLS_CA_FILE", true, [](TSettings& s, const std::string& v) { s.TlsCaFile = v; },
       caFile.c_str(), caEnv.c_str(), caFlag.c_str()},
      {"UserAgent", "SATVIEW_USER_AGENT", true, [](TSettings& s, const std::string& v) { s.UserAgent = v; },
       "satview-file/1.0 (ops@example.org)", "satview-env/2.0", "satview-flag/3.0"},
      {"Connections", "SATVIEW_CONNECTIONS", true,
       [](TSettings& s, const std::string& v) { s.Connections = std::stoi(v); }, "2", "3", "4"},
      {"TilePauseMs", "SATVIEW_TILE_PAUSE_MS", true,
       [](TSettings& s, const std::string& v) { s.TilePauseMs = std::stoi(v); }, "0", "5", "1000"},
      {"Cache", "SATVIEW_CACHE", true, [](TSettings& s, const std::string& v) { s.Cache = v; }, "on",
       "/var/tmp/tiles", "off"},
      {"CacheMaxMB", "SATVIEW_CACHE_MAX_MB", true,
       [](TSettings& s, const std::string& v) { s.CacheMaxMB = std::stoi(v); }, "1", "64", "1048576"},
      {"CacheDays", "SATVIEW_CACHE_DAYS", true,
       [](TSettings& s, const std::string& v) { s.CacheDays = std::stoi(v); }, "0", "30", "3650"},
      // Only two values: each source sets the other one than the source before it.
      {"LiveWindow", "SATVIEW_LIVE_WINDOW", true,
       [](TSettings& s, const std::string& v) { s.LiveWindow = v == "on"; }, "on", "off", "on"},
      {"WindowLayout", "SATVIEW_WINDOW_LAYOUT", true,
       [](TSettings& s, const std::string& v) {
         s.WindowLayout = v == "map" ? TWindowLayout::Map : TWindowLayout::Form;
       },
       "map", "form", "map"},
  };
  // None stands for a key that no source gives, which has to keep its default.
  enum ESource { None, File, Env, Flag };
  struct TRow {
    bool InFile, InEnv, InFlag;
    ESource Wins;
  };
  // The eight combinations of three sources. Wins is the last one present in the order file,
  // environment, flag: with a file and a flag but no variable, for example, it is Flag.
  const TRow rows[] = {
      {false, false, false, None}, {true, false, false, File}, {false, true, false, Env},
      {true, true, false, Env},    {false, false, true, Flag}, {true, false, true, Flag},
      {false, true, true, Flag},   {true, true, true, Flag},
  };
  for (const TKey& key : keys) {
    for (const TRow& row : rows) {
      // ProxyPassword is the key without a flag. Its null FlagValue would otherwise be turned into
      // a std::string, which is not allowed.
      if (row.InFlag && !key.HasFlag) continue;
      SCOPED_TRACE(std::string(key.FileKey) + " file=" + std::to_string(row.InFile) +
                   " env=" + std::to_string(row.InEnv) + " flag=" + std::to_string(row.InFlag));
      TSettingsFlags flags;
      // A row without a file value still gets a file, an empty one. SettingsFile is then set in
      // each row, and a named file takes the place of the default one.
      flags.SettingsFile = WriteFile(dir.Path(), "s.conf",
                                     row.InFile ? std::string(key.FileKey) + "=" + key.FileValue + "\n" : "");
      TEnvMap env;
      if (row.InEnv) env[key.EnvName] = key.EnvValue;
      if (row.InFlag) flags.Values[key.FileKey] = key.FlagValue;

      // Only the key under test may move away from the defaults.
      TSettings expected;
      // When Wins is None, none of the three lines applies and the expected settings stay at their
      // defaults.
      if (row.Wins == File) key.Set(expected, key.FileValue);
      if (row.Wins == Env) key.Set(expected, key.EnvValue);
      if (row.Wins == Flag) key.Set(expected, key.FlagValue);
      ExpectSettings(expected, LoadSettings(flags, EnvFrom(env)));
    }
  }
}

// Tries values at and just past the limits, and texts that are not plain whole numbers. For
// settings with fixed words the match is exact: "On", "ON" and "Map" are refused.
TEST(LoadSettings, FastFillValuesOutsideTheirRangeAreRefused) {
  struct TCase {
    const char* Key;
    const char* Value;
    const char* Message;  // "" when the value is accepted
  };
  // 4294967304 is 2^32 + 8. Cut down to 32 bits it would become 8, a valid number of connections,
  // so this row shows that the value is checked before it can be narrowed. "+8", "8x" and "2.5"
  // show that the whole text has to be a plain number. A control character in a refused value is
  // shown escaped, as \x0a for a line feed.
  const TCase cases[] = {
      {"Connections", "1", ""},
      {"Connections", "16", ""},
      {"Connections", "0", "Connections must be a whole number from 1 to 64, got '0'"},
      {"Connections", "65", "Connections must be a whole number from 1 to 64, got '65'"},
      {"Connections", "-1", "Connections must be a whole number from 1 to 64, got '-1'"},
      {"Connections", "+8", "Connections must be a whole number from 1 to 64, got '+8'"},
      {"Connections", "8x", "Connections must be a whole number from 1 to 64, got '8x'"},
      {"Connections", "", "Connections must be a whole number from 1 to 64, got ''"},
      {"Connections", "4294967304", "Connections must be a whole number from 1 to 64, got '4294967304'"},
      {"TilePauseMs", "0", ""},
      {"TilePauseMs", "1000", ""},
      {"TilePauseMs", "1001", "TilePauseMs must be a whole number from 0 to 1000, got '1001'"},
      {"TilePauseMs", "2.5", "TilePauseMs must be a whole number from 0 to 1000, got '2.5'"},
      {"CacheMaxMB", "0", "CacheMaxMB must be a whole number from 1 to 1048576, got '0'"},
      {"CacheMaxMB", "1048577", "CacheMaxMB must be a whole number from 1 to 1048576, got '1048577'"},
      {"CacheDays", "0", ""},
      {"CacheDays", "3650", ""},
      {"CacheDays", "3651", "CacheDays must be a whole number from 0 to 3650, got '3651'"},
      {"CacheDays", "-1", "CacheDays must be a whole number from 0 to 3650, got '-1'"},
      {"CacheDays", "1.5", "CacheDays must be a whole number from 0 to 3650, got '1.5'"},
      {"Cache", "on", ""},
      {"Cache", "off", ""},
      {"Cache", "/tmp/satview tiles", ""},
      {"Cache", "", "Cache must be off, on or an absolute folder, got ''"},
      {"Cache", "ON", "Cache must be off, on or an absolute folder, got 'ON'"},
      {"Cache", "tiles", "Cache must be off, on or an absolute folder, got 'tiles'"},
      {"Cache", "/tmp/a\nb", "Cache must be off, on or an absolute folder, got '/tmp/a\\x0ab'"},
      {"LiveWindow", "on", ""},
      {"LiveWindow", "off", ""},
      {"LiveWindow", "", "LiveWindow must be on or off, got ''"},
      {"LiveWindow", "yes", "LiveWindow must be on or off, got 'yes'"},
      {"LiveWindow", "On", "LiveWindow must be on or off, got 'On'"},
      {"WindowLayout", "map", ""},
      {"WindowLayout", "form", ""},
      {"WindowLayout", "", "WindowLayout must be map or form, got ''"},
      {"WindowLayout", "Map", "WindowLayout must be map or form, got 'Map'"},
      {"WindowLayout", "map\n", "WindowLayout must be map or form, got 'map\\x0a'"},
      {"CacheFallback", "on", ""},
      {"CacheFallback", "yes", "CacheFallback must be on or off, got 'yes'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    // "--x" only holds the place of the flag's name, which is taken from the setting's definition
    // below, so the rows need not repeat it. Accepted rows get an empty text without that prefix.
    const std::string message = c.Message[0] ? "--x: " + std::string(c.Message) : "";
    TSettingsFlags flags;
    flags.Values[c.Key] = c.Value;
    // The empty environment has neither XDG_CONFIG_HOME nor HOME, so there is no default file and
    // the flag is the only source.
    const std::string error = LoadError(flags, {});
    const TSettingDef* setting = FindSetting(c.Key);
    // The pointer is used on the next line, so an unknown key has to end the test here.
    ASSERT_NE(nullptr, setting);
    EXPECT_EQ(Replace(message, "--x", std::string(setting->Flag)), error);
  }
}

// What is chosen from a service's document: what each takes, and that a
// source without such a document refuses them rather than ignore them.
TEST(LoadSettings, ServiceChoicesAreCheckedAndNeedAServiceDocument) {
  struct TCase {
    const char* Key;
    const char* Value;
    const char* TileUrl;  // "" for the key form
    const char* Message;  // "" when the value is accepted
  };
  const char* wmts = "wmts:http://maps.invalid/wmts/1.0.0/WMTSCapabilities.xml";
  const char* wms = "wms:http://maps.invalid/service";
  const char* tileJson = "tilejson:file:///srv/tiles.json";
  // This text names no flag, variable or file line: it is about two settings that do not go
  // together, and those may come from different sources.
  const std::string needsDocument =
      "Layer, Style, ImageFormat, TileMatrixSet and Dimensions choose from a service's document: they need "
      "TileUrl=wmts:URL, wms:URL or tilejson:URL";
  // There are three kinds of refusal here. A value that is bad by itself is named with its flag; a
  // choice without a service's document gets the text above; and a choice that the kind of
  // document does not offer gets a text about that kind. A WMS service takes Layer and ImageFormat
  // but not TileMatrixSet or Dimensions, and a TileJSON document does not take a Layer.
  const TCase cases[] = {
      {"Layer", "world", wmts, ""},
      {"Layer", "world", wms, ""},
      {"Layer", "", wmts, "--layer: Layer must be a name from the service's document, got ''"},
      {"Layer", "a\tb", wmts, "--layer: Layer must be a name from the service's document, got 'a\\x09b'"},
      {"Layer", "world", "", needsDocument.c_str()},
      {"Layer", "world", "http://tiles.invalid/{z}/{x}/{y}.png", needsDocument.c_str()},
      {"Layer", "world", tileJson,
       "Layer, Style, ImageFormat, TileMatrixSet and Dimensions choose from a WMTS or WMS document; a "
       "TileJSON "
       "document describes one tile set"},
      {"Style", "default", wmts, ""},
      {"Style", "default", "", needsDocument.c_str()},
      {"ImageFormat", "image/png", wmts, ""},
      {"ImageFormat", "image/png; mode=8bit", wms, ""},
      {"ImageFormat", "png", wmts,
       "--image-format: ImageFormat must be a media type such as image/png, got 'png'"},
      {"ImageFormat", "image/", wmts,
       "--image-format: ImageFormat must be a media type such as image/png, got 'image/'"},
      {"ImageFormat", "/png", wmts,
       "--image-format: ImageFormat must be a media type such as image/png, got '/png'"},
      {"ImageFormat", "image/png", "", needsDocument.c_str()},
      {"TileMatrixSet", "GLOBAL_WEBMERCATOR", wmts, ""},
      {"TileMatrixSet", "GLOBAL_WEBMERCATOR", wms,
       "TileMatrixSet and Dimensions choose from a WMTS document; a WMS service draws maps of any box"},
      {"Dimensions", "Time=2024-05-01", wmts, ""},
      {"Dimensions", "Time=2024-05-01, Elevation = 500", wmts, ""},
      {"Dimensions", "Time", wmts,
       "--dimensions: Dimensions must be Name=value pairs separated by commas (Time=2024-05-01), got 'Time'"},
      {"Dimensions", "Time=", wmts,
       "--dimensions: Dimensions must be Name=value pairs separated by commas (Time=2024-05-01), got "
       "'Time='"},
      {"Dimensions", "Time=1,,", wmts,
       "--dimensions: Dimensions must be Name=value pairs separated by commas (Time=2024-05-01), got "
       "'Time=1,,'"},
      {"Dimensions", "Time=1,Time=2", wmts, "--dimensions: Dimensions names 'Time' twice"},
      {"Dimensions", "Time=1", wms,
       "TileMatrixSet and Dimensions choose from a WMTS document; a WMS service draws maps of any box"},
      {"Dimensions", "Time=1", "", needsDocument.c_str()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value + " with TileUrl " + c.TileUrl);
    TSettingsFlags flags;
    flags.Values[c.Key] = c.Value;
    // An empty TileUrl in a row stands for the key form, so such a row names a tile server host
    // instead of leaving out both.
    if (*c.TileUrl != '\0')
      flags.Values["TileUrl"] = c.TileUrl;
    else
      flags.Values["TileServerHost"] = "tiles.invalid";
    EXPECT_EQ(LoadError(flags, {}), c.Message);
  }
  TSettingsFlags flags;
  flags.Values["TileUrl"] = wmts;
  // Blanks around names, values and commas are dropped, and the pairs keep the order in which they
  // are written.
  flags.Values["Dimensions"] = " Time = 2024-05-01 ,Elevation=500";
  flags.Values["Layer"] = "world";
  const TSettings settings = LoadSettings(flags, EnvFrom({}));
  EXPECT_EQ(settings.Layer, "world");
  EXPECT_EQ(settings.Dimensions,
            (std::vector<std::pair<std::string, std::string>>{{"Time", "2024-05-01"}, {"Elevation", "500"}}));
}

// The settings that describe a TileUrl's tiles: what each takes, and that
// the key form, whose tiles are fixed, refuses them rather than ignore them.
TEST(LoadSettings, TileShapeSettingsAreCheckedAndNeedATileUrl) {
  struct TCase {
    const char* Key;
    const char* Value;
    bool WithUrl;
    const char* Message;  // "" when the value is accepted
  };
  // The limits belong to the range: zooms 0 and 20 pass while -1 and 21 do not, and ZoomOffset
  // ends at -20, so -21 is refused. TileSize takes the exact text, so " 512" fails, while Bounds
  // allows blanks after its commas. "inf" is refused although C's own number readers accept it.
  // Rows without a URL give a valid value and are refused all the same.
  const TCase cases[] = {
      {"TileSize", "256", true, ""},
      {"TileSize", "512", true, ""},
      {"TileSize", "1024", true, "--tile-size: TileSize must be 256 or 512, got '1024'"},
      {"TileSize", "", true, "--tile-size: TileSize must be 256 or 512, got ''"},
      {"TileSize", " 512", true, "--tile-size: TileSize must be 256 or 512, got ' 512'"},
      {"TileSize", "512", false,
       "TileSize describes the tiles of a TileUrl; the tile server's key form has 256-pixel tiles"},
      {"MinZoom", "0", true, ""},
      {"MinZoom", "20", true, ""},
      {"MinZoom", "21", true, "--min-zoom: MinZoom must be a whole number from 0 to 20, got '21'"},
      {"MaxZoom", "-1", true, "--max-zoom: MaxZoom must be a whole number from 0 to 20, got '-1'"},
      {"MaxZoom", "6", false,
       "MinZoom, MaxZoom, Bounds and ZoomOffset describe the tiles of a TileUrl; the tile server's key form "
       "has every zoom of the world"},
      {"ZoomOffset", "-1", true, ""},
      {"ZoomOffset", "20", true, ""},
      {"ZoomOffset", "-21", true,
       "--zoom-offset: ZoomOffset must be a whole number from -20 to 20, got '-21'"},
      {"ZoomOffset", "1.0", true,
       "--zoom-offset: ZoomOffset must be a whole number from -20 to 20, got '1.0'"},
      {"Bounds", "-10.5, 40, 5.25, 52", true, ""},
      {"Bounds", "-180,-85.0511,180,85.0511", true, ""},
      {"Bounds", "1,2,3", true,
       "--bounds: Bounds: bounds must be four numbers WEST,SOUTH,EAST,NORTH in degrees, got '1,2,3'"},
      {"Bounds", "1,2,3,4,5", true,
       "--bounds: Bounds: bounds must be four numbers WEST,SOUTH,EAST,NORTH in degrees, got '1,2,3,4,5'"},
      {"Bounds", "1,2,x,4", true,
       "--bounds: Bounds: bounds must be four numbers WEST,SOUTH,EAST,NORTH in degrees, got '1,2,x,4'"},
      {"Bounds", "10,0,5,1", true,
       "--bounds: Bounds: bounds need -180 <= WEST < EAST <= 180, got '10,0,5,1'"},
      {"Bounds", "0,-91,5,1", true,
       "--bounds: Bounds: bounds need -90 <= SOUTH < NORTH <= 90, got '0,-91,5,1'"},
      {"Bounds", "0,0,5,inf", true,
       "--bounds: Bounds: bounds must be four numbers WEST,SOUTH,EAST,NORTH in degrees, got '0,0,5,inf'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value + (c.WithUrl ? " with a TileUrl" : " alone"));
    TSettingsFlags flags;
    flags.Values[c.Key] = c.Value;
    if (c.WithUrl) flags.Values["TileUrl"] = "http://tiles.invalid/{z}/{x}/{y}.png";
    EXPECT_EQ(LoadError(flags, {}), c.Message);
  }
  // The values pile up in this one object: each load below sees those given before it as well as
  // the new one.
  TSettingsFlags flags;
  flags.Values["TileUrl"] = "http://tiles.invalid/{z}/{x}/{y}.png";
  // The size is left unset rather than filled with 256, so that "not given" can be told from
  // "given as 256".
  EXPECT_FALSE(LoadSettings(flags, EnvFrom({})).TileSize.has_value());
  flags.Values["TileSize"] = "512";
  EXPECT_EQ(LoadSettings(flags, EnvFrom({})).TileSize, 512);
  EXPECT_FALSE(LoadSettings(flags, EnvFrom({})).Bounds.has_value());
  flags.Values["Bounds"] = "-10.5,40,5.25,52";
  // The rectangle's fields take the numbers in the order of the text: west, south, east, north.
  EXPECT_EQ(LoadSettings(flags, EnvFrom({})).Bounds, (TGeoRect{-10.5, 40, 5.25, 52}));

  // Settings that contradict each other are refused together.
  flags.Values["MinZoom"] = "8";
  // 8 and 6 are each within 0 to 20, so both pass on their own. Only the pair is refused, and the
  // message therefore names both settings and no flag.
  flags.Values["MaxZoom"] = "6";
  EXPECT_EQ(LoadError(flags, {}), "MinZoom 8 is above MaxZoom 6");
  // Starts from new flags, so that the sizes, bounds and contradicting zooms above take no part in
  // this message.
  TSettingsFlags mbtiles;
  mbtiles.Values["TileUrl"] = "mbtiles:///srv/t.mbtiles";
  mbtiles.Values["ZoomOffset"] = "1";
  EXPECT_EQ(LoadError(mbtiles, {}),
            "ZoomOffset moves the {z} of a URL template; an MBTiles file numbers its own zooms");
}

TEST(LoadSettings, FastFillSettingsAreUnsetUnlessGiven) {
  // HOME is absolute but names a folder that should not exist. The default file is looked for
  // there and not found, which is no error.
  const TSettings settings = LoadSettings(TSettingsFlags{}, EnvFrom({{"HOME", "/nonexistent-home"}}));
  EXPECT_FALSE(settings.Connections.has_value());
  EXPECT_FALSE(settings.TilePauseMs.has_value());
  EXPECT_FALSE(settings.Cache.has_value());
  EXPECT_FALSE(settings.CacheMaxMB.has_value());
  EXPECT_FALSE(settings.CacheDays.has_value());
  // These two are plain values and cannot be unset, so their defaults, off and the form layout,
  // are checked instead.
  EXPECT_FALSE(settings.LiveWindow);
  EXPECT_EQ(settings.WindowLayout, TWindowLayout::Form);
}

// An empty value counts as given. SATVIEW_PROXY_SERVER="" replaces proxy.file by nothing, while
// TileServerHost, which that environment does not mention, keeps the value from the file.
TEST(LoadSettings, EmptyValueInLaterSourceClearsEarlierOne) {
  satview::test::TempDir dir;
  TSettingsFlags flags;
  flags.SettingsFile = WriteFile(dir.Path(), "s.conf", "ProxyServer=proxy.file\nTileServerHost=tiles.file\n");
  TSettings fromEnv = LoadSettings(flags, EnvFrom({{"SATVIEW_PROXY_SERVER", ""}}));
  EXPECT_EQ("", fromEnv.ProxyServer);
  EXPECT_EQ("tiles.file", fromEnv.TileServerHost);
  // A flag clears the file's value in the same way as a variable does.
  flags.Values["TileServerHost"] = "";
  EXPECT_EQ("", LoadSettings(flags, EnvFrom({})).TileServerHost);
}

// ParseSettingsText works on a text alone; "s.conf" is just the name that its errors would carry.
// No file is needed here.
TEST(ParseSettingsText, Format) {
  struct TCase {
    const char* Name;
    std::string Content;
    TSettings Expected;
  };
  // A line is split at its first '=', so "ProxyPassword=a=b #c" gives the value "a=b #c". A '#'
  // starts a comment only as the first character after any blanks. Blanks around key and value are
  // dropped, and so is the CR of a CRLF line end. Leading zeros do not make a port octal: 00080 is
  // 80. Fields in the expected settings have to follow the order of their declaration, as C++
  // demands for designated initializers.
  const TCase cases[] = {
      {"empty file", "", {}},
      {"comments, blank lines and surrounding blanks",
       "# tile server\n\n   \n  TileServerHost =  tiles.local:8081  \n\t# ProxyPort=1\n"
       "ProxyServer\t=\tproxy.local\n",
       {.TileServerHost = "tiles.local:8081", .ProxyServer = "proxy.local"}},
      {"CRLF line ends and no final newline",
       "ProxyPort=3128\r\nProxyUsername=alice\r\nProxyServer=p",
       {.ProxyServer = "p", .ProxyPort = 3128, .ProxyUsername = "alice"}},
      {"a key given twice: the last wins", "ProxyPort=1\nProxyPort=2\n", {.ProxyPort = 2}},
      {"'=' and '#' inside a value belong to it", "ProxyPassword=a=b #c\n", {.ProxyPassword = "a=b #c"}},
      {"empty value", "ProxyServer=\n", {}},
      {"port with leading zeros", "ProxyPort=00080\n", {.ProxyPort = 80}},
      {"port 1", "ProxyPort=1\n", {.ProxyPort = 1}},
      {"port 65535", "ProxyPort=65535\n", {.ProxyPort = 65535}},
      {"tile server with port, bracketed address",
       "TileServerHost=[::1]:8081\n",
       {.TileServerHost = "[::1]:8081"}},
      {"unicode in the user name", "ProxyUsername=j\xc3\xbcrgen\n", {.ProxyUsername = "j\xc3\xbcrgen"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Besides the settings, the result carries in Secret the name of the key that makes the file
    // private, not that key's value.
    TSettingsText text = ParseSettingsText(c.Content, "s.conf");
    ExpectSettings(c.Expected, text.Settings);
    // Only the password makes the file's mode matter.
    EXPECT_EQ(c.Expected.ProxyPassword.empty() ? "" : "ProxyPassword", text.Secret);
  }
}

TEST(ParseSettingsText, ErrorsNameTheLineAndNeverTheSecret) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Message;
  };
  const TCase cases[] = {
      {"key names are case-sensitive", kPasswordLine + "proxyport=1\n",
       "s.conf:2: unknown setting 'proxyport'; " + kKnownKeys},
      {"empty key", kPasswordLine + "=x\n", "s.conf:2: unknown setting; " + kKnownKeys},
      {"password behind a wrong separator is not echoed", "ProxyPassword: " + kPassword + "=x\n",
       "s.conf:1: unknown setting; " + kKnownKeys},
      {"line without '='", "# settings\n" + kPassword + "\n", "s.conf:2: expected a Key=value line"},
      {"port in the file", kPasswordLine + "ProxyPort=80a\n",
       "s.conf:2: ProxyPort must be a number from 1 to 65535, got '80a'"},
      {"empty port in the file", kPasswordLine + "ProxyPort=  \n",
       "s.conf:2: ProxyPort must be a number from 1 to 65535, got ''"},
      {"password with a control character", "ProxyPassword=" + kPassword + "\x01x\n",
       "s.conf:1: ProxyPassword must not contain control characters such as CR or LF"},
      {"tile server with a path", kPasswordLine + "TileServerHost=tiles.example/kh\n",
       "s.conf:2: TileServerHost must not contain '/'" + kHostWhy + "'tiles.example/kh'"},
      {"proxy with a blank", kPasswordLine + "ProxyServer=proxy example\n",
       "s.conf:2: ProxyServer must not contain a blank" + kHostWhy + "'proxy example'"},
      {"the first bad line is the one named", kPasswordLine + "ProxyPort=x\nnot a setting\n",
       "s.conf:2: ProxyPort must be a number from 1 to 65535, got 'x'"},
      {"a bad line before a bad value", kPasswordLine + "not a setting\nProxyPort=x\n",
       "s.conf:2: expected a Key=value line"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Stays empty when the text is accepted. No row expects an empty message, so that fails the
    // comparison below.
    std::string message;
    try {
      ParseSettingsText(c.Text, "s.conf");
    } catch (const ESettingsError& e) {
      message = e.what();
    }
    EXPECT_EQ(c.Message, message);
    // Kept apart from the comparison above, so that a careless change of an expected text cannot
    // let the secret through.
    EXPECT_EQ(std::string::npos, message.find(kPasswordPart)) << message;
  }
}

// A bad value is reported with the place it came from: path and line for the file, the variable's
// name for the environment, the flag's name for the command line. The last row shows that a value
// is checked even when a later source replaces it.
TEST(LoadSettings, BadValuesNameSettingAndSource) {
  // A File without a value means that no settings file is named at all, which is not the same as
  // an empty file.
  struct TCase {
    const char* Name;
    std::optional<std::string> File;  // content; the path is {file} in Message
    TEnvMap Env;
    TSettingsFlags Flags;
    std::string Message;
  };
  // 18446744073709559080 is 2^64 + 7464. Wrapped around in 64 bits it would become 7464, a valid
  // port, so the row shows that overflow is refused. Rows about the environment set the password
  // in a variable beside the bad value, so a message that gathers too much would show it. Where
  // the value contains '@', the message leaves it out, because the part before that sign may be a
  // login.
  const TCase cases[] = {
      // The settings file.
      {"unknown key",
       kPasswordLine + "ProxyHost=x\n",
       {},
       {},
       "{file}:2: unknown setting 'ProxyHost'; " + kKnownKeys},

      // The environment.
      {"port not a number",
       std::nullopt,
       {{"SATVIEW_PROXY_PORT", "abc"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got 'abc'"},
      {"port 0",
       std::nullopt,
       {{"SATVIEW_PROXY_PORT", "0"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got '0'"},
      {"port 65536",
       std::nullopt,
       {{"SATVIEW_PROXY_PORT", "65536"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got '65536'"},
      {"port that overflows 64 bits",
       std::nullopt,
       {{"SATVIEW_PROXY_PORT", "18446744073709559080"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got '18446744073709559080'"},
      {"signed port",
       std::nullopt,
       {{"SATVIEW_PROXY_PORT", "+80"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got '+80'"},
      {"tile server with a query",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "tiles?x"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost must not contain '?'" + kHostWhy + "'tiles?x'"},
      {"tile server with a fragment",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "tiles#x"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost must not contain '#'" + kHostWhy + "'tiles#x'"},
      {"tile server with user info",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "me@tiles"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost must not contain '@': it is a bare host name; the "
       "proxy's user name and password go in ProxyUsername and ProxyPassword"},
      {"tile server with CR LF",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "tiles\r\nX: y"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost must not contain a control character" + kHostWhy +
           "'tiles\\x0d\\x0aX: y'"},
      {"proxy with a control character",
       std::nullopt,
       {{"SATVIEW_PROXY_SERVER", "proxy\x7f"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_PROXY_SERVER: ProxyServer must not contain a control character" + kHostWhy + "'proxy\\x7f'"},
      {"tile server port 0",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "tiles:0"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost port must be a number from 1 to 65535, got 'tiles:0'"},
      {"tile server port empty",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "tiles:"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost port must be a number from 1 to 65535, got 'tiles:'"},
      {"tile server port 65536",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "tiles:65536"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost port must be a number from 1 to 65535, got 'tiles:65536'"},
      {"tile server port only",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", ":8080"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost has no host name before the port, got ':8080'"},
      {"tile server with two colons",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "::1"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost must be host or host:port (an IPv6 address goes in "
       "brackets), got '::1'"},
      {"tile server with an unclosed bracket",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "[::1:80"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost has an unclosed or empty '[' address, got '[::1:80'"},
      {"tile server with junk after the bracket",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "[::1]80"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost must be host or host:port, got '[::1]80'"},
      {"user name with LF",
       std::nullopt,
       {{"SATVIEW_PROXY_USERNAME", "alice\nX-Evil: 1"}, {"SATVIEW_PROXY_PASSWORD", kPassword}},
       {},
       "SATVIEW_PROXY_USERNAME: ProxyUsername must not contain control characters such as CR or LF"},
      {"password with CR LF",
       std::nullopt,
       {{"SATVIEW_PROXY_PASSWORD", kPassword + "\r\n"}},
       {},
       "SATVIEW_PROXY_PASSWORD: ProxyPassword must not contain control characters such as CR or LF"},

      // The command line.
      {"port flag out of range",
       std::nullopt,
       {{"SATVIEW_PROXY_PASSWORD", kPassword}},
       {.Values = {{"ProxyPort", "70000"}}},
       "--proxy-port: ProxyPort must be a number from 1 to 65535, got '70000'"},
      {"tile server flag with a path",
       std::nullopt,
       {{"SATVIEW_PROXY_PASSWORD", kPassword}},
       {.Values = {{"TileServerHost", "http://tiles"}}},
       "--tile-server-host: TileServerHost must not contain '/'" + kHostWhy + "'http://tiles'"},
      {"proxy flag with user info",
       std::nullopt,
       {{"SATVIEW_PROXY_PASSWORD", kPassword}},
       {.Values = {{"ProxyServer", "bob:" + kPassword + "@proxy"}}},
       "--proxy-server: ProxyServer must not contain '@': it is a bare host name; the proxy's user "
       "name and password go in ProxyUsername and ProxyPassword"},
      {"user name flag with CR",
       std::nullopt,
       {{"SATVIEW_PROXY_PASSWORD", kPassword}},
       {.Values = {{"ProxyUsername", "alice\r"}}},
       "--proxy-username: ProxyUsername must not contain control characters such as CR or LF"},
      {"the password among the flag values",
       std::nullopt,
       {},
       {.Values = {{"ProxyPassword", kPassword}}},
       "--proxy-password is not accepted: a command line can be seen by every user of the machine; the "
       "password is taken only from the settings file (ProxyPassword, mode 600) or from "
       "SATVIEW_PROXY_PASSWORD"},
      {"a value from an earlier source is checked too",
       kPasswordLine + "ProxyPort=abc\n",
       {},
       {.Values = {{"ProxyPort", "3128"}}},
       "{file}:2: ProxyPort must be a number from 1 to 65535, got 'abc'"},
  };
  satview::test::TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A copy, because the row is constant and the path of its file is known only once the file is
    // written.
    TSettingsFlags flags = c.Flags;
    std::string file;
    // Mode 0600 is needed because these files can hold the password: with a wider mode the refusal
    // of a file readable by others could take the place of the message under test.
    if (c.File) flags.SettingsFile = file = WriteFile(dir.Path(), "bad.conf", *c.File, 0600);
    std::string message = LoadError(flags, c.Env);
    // The path stays empty for a row without a file; the messages of those rows contain no {file}.
    EXPECT_EQ(Replace(c.Message, "{file}", file), message);
    EXPECT_EQ(std::string::npos, message.find(kPasswordPart)) << message;
  }
}

// A file named by the user has to be there, unlike the default file, whose absence is no error.
// The system's own words are part of the message when the file cannot be opened.
TEST(LoadSettings, SettingsFileThatCannotBeRead) {
  satview::test::TempDir dir;
  struct TCase {
    const char* Name;
    std::string Path;
    std::string Message;
  };
  // 1 << 20 bytes are 1 MiB, and one '#' more passes the limit. A text of '#' alone would be a
  // valid comment line, so only its size can be the reason for the refusal.
  const TCase cases[] = {
      {"missing", dir.Path().string() + "/none.conf",
       dir.Path().string() + "/none.conf: cannot read settings file: No such file or directory"},
      {"missing folder", dir.Path().string() + "/no/such.conf",
       dir.Path().string() + "/no/such.conf: cannot read settings file: No such file or directory"},
      {"a directory", dir.Path().string(),
       dir.Path().string() + ": cannot read settings file: it is a directory"},
      {"larger than 1 MiB", WriteFile(dir.Path(), "big.conf", std::string((1 << 20) + 1, '#')),
       dir.Path().string() + "/big.conf: settings file is larger than 1 MiB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsFlags flags;
    flags.SettingsFile = c.Path;
    EXPECT_EQ(c.Message, LoadError(flags, {{"SATVIEW_PROXY_PASSWORD", kPassword}}));
  }
}

TEST(LoadSettings, FileOfExactly1MiBIsRead) {
  satview::test::TempDir dir;
  TSettingsFlags flags;
  // These 13 bytes close the file. The padding before them is 1048576 - 13 = 1048563 '#'
  // characters, one long comment line, and the total is exactly the limit. Finding port 9 shows
  // that the file was read to its very end.
  const std::string last = "\nProxyPort=9\n";
  flags.SettingsFile = WriteFile(dir.Path(), "big.conf", std::string((1 << 20) - last.size(), '#') + last);
  EXPECT_EQ(9, LoadSettings(flags, EnvFrom({})).ProxyPort);
}

// The mode matters only together with a secret: the same 0644 and 0666 that are refused with a
// password are accepted without one.
TEST(LoadSettings, PasswordFileReadableByOthersIsRefused) {
  struct TCase {
    mode_t Mode;
    bool HoldsPassword;
    bool Refused;
  };
  // One bit for the group or for others is enough, even when it does not allow reading: 0620 and
  // 0601 are refused like 0640. The owner's bits make no difference, as 0400 and 0700 show.
  const TCase cases[] = {
      {0600, true, false}, {0400, true, false},  {0700, true, false},  {0640, true, true},
      {0604, true, true},  {0620, true, true},   {0601, true, true},   {0644, true, true},
      {0666, true, true},  {0644, false, false}, {0666, false, false},
  };
  satview::test::TempDir dir;
  for (const TCase& c : cases) {
    // Writes the mode as its three octal digits: for 0640, the shift by 6 gives 6, the shift by 3
    // masked with 7 gives 4, and the mask alone gives 0. std::to_string on the mode itself would
    // print it in decimal.
    SCOPED_TRACE("mode " + std::to_string(c.Mode >> 6) + std::to_string((c.Mode >> 3) & 7) +
                 std::to_string(c.Mode & 7) + (c.HoldsPassword ? " with" : " without") + " password");
    std::string content = "TileServerHost=tiles\n";
    if (c.HoldsPassword) content += "ProxyPassword=" + kPassword + "\n";
    TSettingsFlags flags;
    flags.SettingsFile = WriteFile(dir.Path(), "pw.conf", content, c.Mode);
    std::string message = LoadError(flags, {});
    if (c.Refused)
      EXPECT_EQ(*flags.SettingsFile + ": holds ProxyPassword but can be read by others; run: chmod 600 " +
                    *flags.SettingsFile,
                message);
    else
      EXPECT_EQ("", message);
    EXPECT_EQ(std::string::npos, message.find(kPasswordPart)) << message;
  }
}

// XDG_CONFIG_HOME is used when it is an absolute path. Unset, empty or relative, it is passed over
// for .config under HOME, and HOME has to be absolute as well; otherwise there is no default path
// and nothing is read.
TEST(LoadSettings, DefaultFile) {
  satview::test::TempDir dir;
  std::string xdg = dir.Path().string() + "/xdg";
  std::string home = dir.Path().string() + "/home";
  // Both files exist and name different hosts, so the loaded host tells which of them was read.
  WriteFile(dir.Path(), "xdg/satview/satview.conf", "TileServerHost=from.xdg\n");
  WriteFile(dir.Path(), "home/.config/satview/satview.conf", "TileServerHost=from.home\n");
  struct TCase {
    const char* Name;
    TEnvMap Env;
    std::string Path;  // expected DefaultSettingsPath
    std::string Host;  // expected TileServerHost
  };
  const TCase cases[] = {
      {"XDG_CONFIG_HOME first",
       {{"XDG_CONFIG_HOME", xdg}, {"HOME", home}},
       xdg + "/satview/satview.conf",
       "from.xdg"},
      {"HOME when XDG_CONFIG_HOME is unset",
       {{"HOME", home}},
       home + "/.config/satview/satview.conf",
       "from.home"},
      {"HOME when XDG_CONFIG_HOME is empty",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", home}},
       home + "/.config/satview/satview.conf",
       "from.home"},
      {"HOME when XDG_CONFIG_HOME is relative",
       {{"XDG_CONFIG_HOME", "rel"}, {"HOME", home}},
       home + "/.config/satview/satview.conf",
       "from.home"},
      {"a missing default file is no error",
       {{"XDG_CONFIG_HOME", dir.Path().string() + "/empty"}},
       dir.Path().string() + "/empty/satview/satview.conf",
       ""},
      {"neither variable", {}, "", ""},
      {"relative HOME", {{"HOME", "rel"}}, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The path and the load are checked apart, because a path is given even when no file is there:
    // the row with the "empty" folder has a path and still loads an empty host.
    EXPECT_EQ(c.Path, DefaultSettingsPath(EnvFrom(c.Env)));
    EXPECT_EQ(c.Host, LoadSettings({}, EnvFrom(c.Env)).TileServerHost);
  }
  // --settings replaces the default file rather than adding to it.
  TSettingsFlags flags;
  flags.SettingsFile = WriteFile(dir.Path(), "other.conf", "ProxyPort=9\n");
  TSettings s = LoadSettings(flags, EnvFrom({{"XDG_CONFIG_HOME", xdg}}));
  // If both files were read, the host from the default one would turn up here.
  EXPECT_EQ("", s.TileServerHost);
  EXPECT_EQ(9, s.ProxyPort);
}

TEST(LoadSettings, DefaultFileThatIsADirectoryIsAnError) {
  satview::test::TempDir dir;
  // Puts a folder in the place where the settings file is looked for. A default file may be
  // absent, but something else under its name is reported just as it is for a file named by
  // --settings.
  std::filesystem::create_directories(dir.Path().string() + "/satview/satview.conf");
  EXPECT_EQ(dir.Path().string() + "/satview/satview.conf: cannot read settings file: it is a directory",
            LoadError({}, {{"XDG_CONFIG_HOME", dir.Path().string()}}));
}

TEST(RequireTileServerHost, MissingHostIsAClearError) {
  // The value comes back as it was written, with its port; taking the two apart is left to
  // SplitHostPort.
  EXPECT_EQ("tiles:81", RequireTileServerHost(TSettings{.TileServerHost = "tiles:81"}));
  try {
    // A password is set although the error has nothing to do with it: the comparison of the whole
    // text then also shows that it does not slip into the message.
    RequireTileServerHost(TSettings{.ProxyServer = "proxy", .ProxyPassword = kPassword});
    ADD_FAILURE() << "no error for an empty TileServerHost";
  } catch (const ESettingsError& e) {
    EXPECT_STREQ(
        "TileServerHost is not set: put TileServerHost=HOST in the settings file, set "
        "SATVIEW_TILE_SERVER_HOST or pass --tile-server-host HOST",
        e.what());
  }
}

TEST(LoadSettings, TileServiceSettingsAccepted) {
  satview::test::TempDir dir;
  // Only the first line of a PEM block, so loading the settings does not depend on a complete
  // certificate. Mode 0644 is fine here, since the rule about readable files is for settings files
  // that hold a secret.
  const std::string ca = WriteFile(dir.Path(), "ca.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
  struct TCase {
    const char* Name;
    TEnvMap Env;
    TSettings Expected;
  };
  // Expected names only what a row changes. The fields that ExpectSettings compares have to keep
  // their defaults otherwise, so a row also shows that its value does not spill over into another
  // setting. A subdomain list of one blank counts as empty, while an empty entry between commas is
  // refused in the test that follows.
  const TCase cases[] = {
      {"a template alone, no tile server host needed",
       {{"SATVIEW_TILE_URL", "https://t.example/{z}/{x}/{y}.png"}},
       {.TileUrl = "https://t.example/{z}/{x}/{y}.png"}},
      {"{s} with subdomains from another source",
       {{"SATVIEW_TILE_URL", "http://{s}.t.example:8080/{q}"}, {"SATVIEW_TILE_SUBDOMAINS", "a,b"}},
       {.TileUrl = "http://{s}.t.example:8080/{q}", .TileSubdomains = {"a", "b"}}},
      {"blanks around subdomains are dropped",
       {{"SATVIEW_TILE_SUBDOMAINS", " a , b1 ,c "}},
       {.TileSubdomains = {"a", "b1", "c"}}},
      {"a single subdomain", {{"SATVIEW_TILE_SUBDOMAINS", "tiles"}}, {.TileSubdomains = {"tiles"}}},
      {"an empty subdomain list", {{"SATVIEW_TILE_SUBDOMAINS", " "}}, {}},
      {"subdomains without {s} are kept and unused",
       {{"SATVIEW_TILE_URL", "http://t.example/{z}/{x}/{y}"}, {"SATVIEW_TILE_SUBDOMAINS", "a"}},
       {.TileUrl = "http://t.example/{z}/{x}/{y}", .TileSubdomains = {"a"}}},
      {"an empty TileUrl is unset", {{"SATVIEW_TILE_URL", ""}}, {}},
      {"a WMTS capabilities document",
       {{"SATVIEW_TILE_URL", "wmts:https://t.example/wmts/1.0.0/WMTSCapabilities.xml"}},
       {.TileUrl = "wmts:https://t.example/wmts/1.0.0/WMTSCapabilities.xml"}},
      {"a WMS service with its query",
       {{"SATVIEW_TILE_URL", "wms:http://t.example/mapserv?map=/w.map"}},
       {.TileUrl = "wms:http://t.example/mapserv?map=/w.map"}},
      {"a local TileJSON document",
       {{"SATVIEW_TILE_URL", "tilejson:file:///srv/tiles.json"}},
       {.TileUrl = "tilejson:file:///srv/tiles.json"}},
      {"a readable CA file", {{"SATVIEW_TLS_CA_FILE", ca}}, {.TlsCaFile = ca}},
      {"a user agent with blanks and non-ASCII",
       {{"SATVIEW_USER_AGENT", "satview/1.0 (+https://example.org; ops\xc3\xa9@example.org)"}},
       {.UserAgent = "satview/1.0 (+https://example.org; ops\xc3\xa9@example.org)"}},
      {"an empty user agent is the default one", {{"SATVIEW_USER_AGENT", ""}}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectSettings(c.Expected, LoadSettings({}, EnvFrom(c.Env)));
  }
  // Pins the default text itself. The row with an empty user agent only compares against a default
  // TSettings and would pass with any default.
  EXPECT_EQ("Mozilla/3.0 (compatible; Indy Library)", TSettings{}.UserAgent);
}

// Every value here carries credentials written the usual ways (a URL with
// user-info, user:password@host) or the password itself; none of them may
// show up in a message.
TEST(LoadSettings, TileServiceAndHostErrorsNeverShowCredentials) {
  satview::test::TempDir dir;
  // A full address with a login in it, as proxies are often written. Its '@' is what makes the
  // loader hold the value back.
  const std::string pwUrl = "http://alice:" + kPassword + "@proxy.example:3128";
  const std::string missing = dir.Path().string() + "/none.pem";
  std::filesystem::create_directories(dir.Path() / "cadir");
  const std::string caDir = (dir.Path() / "cadir").string();
  struct TCase {
    const char* Name;
    std::optional<std::string> File;
    TEnvMap Env;
    TSettingsFlags Flags;
    std::string Message;
  };
  // Some of these values also hold a '/', a blank or a control character, and messages about those
  // quote the value. They must all end in this text instead, which means that '@' has to be looked
  // for before the other characters; in a different order the login would be printed.
  const std::string at =
      " must not contain '@': it is a bare host name; the proxy's user name and password go in "
      "ProxyUsername and ProxyPassword";
  // The two rows about {s} expect a text without a source: the template and the subdomains can
  // come from different places, so they can only be matched once the sources are merged. In the
  // second, the file gives subdomains, the variable gives the template, and the flag then clears
  // the subdomains again. Rows whose value has no login in it may show the value, such as the bad
  // port '0' or the path of a CA file.
  const TCase cases[] = {
      {"proxy server as a URL with credentials in the file",
       "ProxyServer=" + pwUrl + "\n",
       {},
       {},
       "{file}:1: ProxyServer" + at},
      {"proxy server as a URL with credentials in the environment",
       std::nullopt,
       {{"SATVIEW_PROXY_SERVER", pwUrl}},
       {},
       "SATVIEW_PROXY_SERVER: ProxyServer" + at},
      {"proxy server as a URL with credentials on the command line",
       std::nullopt,
       {},
       {.Values = {{"ProxyServer", pwUrl}}},
       "--proxy-server: ProxyServer" + at},
      {"tile server host as a URL with credentials",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", pwUrl}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost" + at},
      {"credentials with a blank before the '@'",
       std::nullopt,
       {{"SATVIEW_PROXY_SERVER", "alice " + kPassword + "@proxy"}},
       {},
       "SATVIEW_PROXY_SERVER: ProxyServer" + at},
      {"credentials with a control character",
       std::nullopt,
       {{"SATVIEW_TILE_SERVER_HOST", "a:" + kPassword + "\r@tiles"}},
       {},
       "SATVIEW_TILE_SERVER_HOST: TileServerHost" + at},
      {"a URL with credentials as the proxy port",
       std::nullopt,
       {{"SATVIEW_PROXY_PORT", pwUrl}},
       {},
       "SATVIEW_PROXY_PORT: ProxyPort must be a number from 1 to 65535, got a value with '@' (not shown: it "
       "may hold a password)"},
      {"template with user-info",
       std::nullopt,
       {{"SATVIEW_TILE_URL", "https://alice:" + kPassword + "@t.example/{z}/{x}/{y}.png"}},
       {},
       "SATVIEW_TILE_URL: TileUrl must not hold a user name or password (a part before '@' in the host); the "
       "proxy's credentials are settings of their own"},
      {"template with user-info and a control character",
       "TileUrl=http://a:" + kPassword + "\x01@t/{z}\n",
       {},
       {},
       "{file}:1: TileUrl must not hold a user name or password (a part before '@' in the host); the "
       "proxy's credentials are settings of their own"},
      {"template with an unknown token",
       std::nullopt,
       {},
       {.Values = {{"TileUrl", "http://t.example/{zoom}"}}},
       "--tile-url: TileUrl has an unknown token {zoom}"},
      {"template with another scheme",
       "TileUrl=ftp://t.example/{z}\n",
       {},
       {},
       "{file}:1: TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"service document with another scheme",
       "TileUrl=wmts:ftp://t.example/caps.xml\n",
       {},
       {},
       "{file}:1: TileUrl wmts: must be followed by the WMTS document's http://, https:// or file:/// URL, "
       "got "
       "'ftp://t.example/caps.xml'"},
      {"service document with credentials",
       std::nullopt,
       {{"SATVIEW_TILE_URL", "wms:" + pwUrl}},
       {},
       "SATVIEW_TILE_URL: TileUrl wms: must not hold a user name or password in its URL"},
      {"template with a blank",
       std::nullopt,
       {{"SATVIEW_TILE_URL", "http://t.example/{z} {x}"}},
       {},
       "SATVIEW_TILE_URL: TileUrl must not contain a blank"},
      {"template with a bad port",
       std::nullopt,
       {{"SATVIEW_TILE_URL", "http://t.example:0/{z}"}},
       {},
       "SATVIEW_TILE_URL: TileUrl has a bad port '0' (1..65535)"},
      {"{s} without subdomains, set in another source",
       "TileUrl=http://{s}.t.example/{z}/{x}/{y}\n",
       {},
       {},
       "{s} in TileUrl needs TileSubdomains"},
      {"{s} with the subdomains cleared by a later source",
       "TileSubdomains=a,b\n",
       {{"SATVIEW_TILE_URL", "http://{s}.t.example/{z}/{x}/{y}"}},
       {.Values = {{"TileSubdomains", ""}}},
       "{s} in TileUrl needs TileSubdomains"},
      {"an empty subdomain",
       std::nullopt,
       {{"SATVIEW_TILE_SUBDOMAINS", "a,,b"}},
       {},
       "SATVIEW_TILE_SUBDOMAINS: TileSubdomains has an empty entry"},
      {"a subdomain with a dot-less bad character",
       std::nullopt,
       {},
       {.Values = {{"TileSubdomains", "a,b/c"}}},
       "--tile-subdomains: TileSubdomains has an entry that is not part of a host name: 'b/c'"},
      {"a subdomain with credentials",
       std::nullopt,
       {{"SATVIEW_TILE_SUBDOMAINS", "a,bob:" + kPassword + "@b"}},
       {},
       "SATVIEW_TILE_SUBDOMAINS: TileSubdomains must not contain '@': its entries are parts of a host name"},
      {"a CA file that is not there",
       std::nullopt,
       {{"SATVIEW_TLS_CA_FILE", missing}},
       {},
       "SATVIEW_TLS_CA_FILE: TlsCaFile cannot be read: '" + missing + "': No such file or directory"},
      {"a CA file that is a directory",
       std::nullopt,
       {},
       {.Values = {{"TlsCaFile", caDir}}},
       "--tls-ca-file: TlsCaFile must be a file of PEM certificates, got '" + caDir + "', a directory"},
      {"a CA file that is a device",
       "TlsCaFile=/dev/null\n",
       {},
       {},
       "{file}:1: TlsCaFile must be a file of PEM certificates, got '/dev/null', which is not a regular "
       "file"},
      {"a user agent with CR LF",
       std::nullopt,
       {{"SATVIEW_USER_AGENT", "satview\r\nX-Evil: " + kPassword}},
       {},
       "SATVIEW_USER_AGENT: UserAgent must not contain control characters such as CR or LF"},
      {"a user agent with a tab",
       std::nullopt,
       {},
       {.Values = {{"UserAgent", "satview\t1"}}},
       "--user-agent: UserAgent must not contain control characters such as CR or LF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsFlags flags = c.Flags;
    std::string file;
    if (c.File) flags.SettingsFile = file = WriteFile(dir.Path(), "bad.conf", *c.File, 0600);
    TEnvMap env = c.Env;
    // Sets the password for each row, so it is part of the settings even where the bad value does
    // not contain it.
    env["SATVIEW_PROXY_PASSWORD"] = kPassword;
    std::string message = LoadError(flags, env);
    EXPECT_EQ(Replace(c.Message, "{file}", file), message);
    EXPECT_EQ(std::string::npos, message.find(kPasswordPart)) << message;
    // The user name belongs to the login as well, so it may not show up either.
    EXPECT_EQ(std::string::npos, message.find("alice")) << message;
  }
}

TEST(RequireTileServer, TemplateOrHost) {
  // One of the two settings is enough: a host for the key form or a template for any other server.
  EXPECT_NO_THROW(RequireTileServer(TSettings{.TileServerHost = "tiles:81"}));
  EXPECT_NO_THROW(RequireTileServer(TSettings{.TileUrl = "https://t.example/{z}/{x}/{y}.png"}));
  // A service's document names the service: its tiles come from there.
  EXPECT_NO_THROW(RequireTileServer(TSettings{.TileUrl = "wmts:http://t.example/caps.xml"}));
  try {
    // With neither of them set, the message asks for TileServerHost, word for word as
    // RequireTileServerHost does. The proxy in these settings does not count as a tile server.
    RequireTileServer(TSettings{.ProxyServer = "proxy", .ProxyPassword = kPassword});
    ADD_FAILURE() << "no error without TileUrl and TileServerHost";
  } catch (const ESettingsError& e) {
    EXPECT_STREQ(
        "TileServerHost is not set: put TileServerHost=HOST in the settings file, set "
        "SATVIEW_TILE_SERVER_HOST or pass --tile-server-host HOST",
        e.what());
  }
}

// The default port is used only when the value has none. Brackets stay part of the host, so
// "[::1]:8081" gives "[::1]" and 8081, and the colons inside them are not taken for the one before
// the port.
TEST(SplitHostPort, HostAndPort) {
  struct TCase {
    const char* Value;
    int Default;
    std::string Host;
    int Port;
  };
  // The values are all well formed; how bad hosts and ports are refused is covered by the tests of
  // LoadSettings.
  const TCase cases[] = {
      {"tiles.example", 80, "tiles.example", 80},
      {"tiles.example:8081", 80, "tiles.example", 8081},
      {"127.0.0.1:1", 80, "127.0.0.1", 1},
      {"127.0.0.1:65535", 80, "127.0.0.1", 65535},
      {"[::1]", 80, "[::1]", 80},
      {"[::1]:8081", 80, "[::1]", 8081},
      {"[fe80::1]", 3128, "[fe80::1]", 3128},
      {"tiles", 3128, "tiles", 3128},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    THostPort hp = SplitHostPort(c.Value, c.Default);
    EXPECT_EQ(c.Host, hp.Host);
    EXPECT_EQ(c.Port, hp.Port);
  }
}

// The two host settings share their checks but differ in one point: ProxyServer takes a bare IPv6
// address such as ::1, while TileServerHost wants it in brackets, as the table of bad values
// shows.
TEST(LoadSettings, HostNamesAreNamesOrAddresses) {
  struct TCase {
    const char* Name;
    const char* Key;
    std::string Value;
    std::string Message;  // empty: accepted
  };
  // Used where each character is allowed somewhere but not in this arrangement, as the brackets in
  // a[b]. A character that is not allowed at all is named by itself, with kHostWhy behind it.
  const std::string shape =
      " must be a host name or address (letters, digits, '-', '.', an IPv6 address in brackets), got ";
  // Non-ASCII bytes are quoted back unchanged, whereas control characters are escaped. A name in
  // brackets is refused as a bad address, because brackets are only for IPv6. For "proxy:99999"
  // the message speaks of the form host:port, not of the range of ports.
  const TCase cases[] = {
      {"plain name", "TileServerHost", "tiles.example-1.org", ""},
      {"underscore, as some internal names have", "TileServerHost", "tile_server:8080", ""},
      {"bracketed IPv6 with a port", "TileServerHost", "[::1]:8081", ""},
      {"proxy as a bare IPv6 address", "ProxyServer", "::1", ""},
      {"proxy as a bracketed IPv6 address", "ProxyServer", "[fe80::1]", ""},
      {"non-ASCII name", "TileServerHost", "t\xc3\xbcles.example",
       "TileServerHost must not contain a non-ASCII character (write an international name in its xn-- "
       "form)" +
           kHostWhy + "'t\xc3\xbcles.example'"},
      {"non-ASCII proxy", "ProxyServer", "pr\xc3\xb6xy",
       "ProxyServer must not contain a non-ASCII character (write an international name in its xn-- form)" +
           kHostWhy + "'pr\xc3\xb6xy'"},
      {"double quote", "TileServerHost", "ti\"les",
       "TileServerHost must not contain '\"'" + kHostWhy + "'ti\"les'"},
      {"angle bracket", "ProxyServer", "proxy<x>",
       "ProxyServer must not contain '<'" + kHostWhy + "'proxy<x>'"},
      {"backslash", "TileServerHost", "tiles\\x",
       "TileServerHost must not contain '\\'" + kHostWhy + "'tiles\\x'"},
      {"brace", "TileServerHost", "tiles{1}",
       "TileServerHost must not contain '{'" + kHostWhy + "'tiles{1}'"},
      {"bar", "ProxyServer", "a|b", "ProxyServer must not contain '|'" + kHostWhy + "'a|b'"},
      {"caret", "TileServerHost", "a^b", "TileServerHost must not contain '^'" + kHostWhy + "'a^b'"},
      {"backtick", "ProxyServer", "a`b", "ProxyServer must not contain '`'" + kHostWhy + "'a`b'"},
      {"percent", "TileServerHost", "a%41", "TileServerHost must not contain '%'" + kHostWhy + "'a%41'"},
      {"brackets inside a name", "TileServerHost", "a[b]", "TileServerHost" + shape + "'a[b]'"},
      {"brackets around a name", "TileServerHost", "[tiles]:80",
       "TileServerHost has a bad IPv6 address in brackets, got '[tiles]:80'"},
      {"brackets around a name, proxy", "ProxyServer", "[proxy]",
       "ProxyServer has a bad IPv6 address in brackets, got '[proxy]'"},
      {"proxy with a bad port", "ProxyServer", "proxy:99999",
       "ProxyServer must be host or host:port (an IPv6 address goes in brackets), got 'proxy:99999'"},
      {"proxy with a port only", "ProxyServer", ":3128",
       "ProxyServer has no host name before the port, got ':3128'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = LoadError({.Values = {{c.Key, c.Value}}}, {});
    const TSettingDef* setting = FindSetting(c.Key);
    ASSERT_NE(nullptr, setting);
    // The rows leave out the flag's name, which is put in front here; a row with an empty Message
    // is an accepted value and expects no text at all.
    EXPECT_EQ(c.Message.empty() ? "" : std::string(setting->Flag) + ": " + c.Message, message);
  }
}

// A port may stand in ProxyServer or in ProxyPort. From ProxyServer it is moved over, so
// "proxy:3128" loads as the server "proxy" and the port 3128; given in both places it is refused,
// even when the two numbers are equal.
TEST(LoadSettings, PortInProxyServerIsTakenOrRefused) {
  satview::test::TempDir dir;
  struct TCase {
    const char* Name;
    std::optional<std::string> File;
    TEnvMap Env;
    TSettingsFlags Flags;
    std::string Server;  // expected when Message is empty
    int Port;
    std::string Message;
  };
  const std::string both = " has a port and ProxyPort is set as well; give the port once, in ProxyPort";
  // In "fe80::3128" the last group is part of the address: without brackets, a value with several
  // colons is read as IPv6 and the port stays at 8080. In the last row the file's "proxy:3128" is
  // replaced by "other", so its port goes with it and the file's ProxyPort=1 holds. The clash is
  // thus looked for in the merged values, not in each source.
  const TCase cases[] = {
      {"no port anywhere: the default",
       std::nullopt,
       {{"SATVIEW_PROXY_SERVER", "proxy"}},
       {},
       "proxy",
       8080,
       ""},
      {"port in the server only",
       std::nullopt,
       {{"SATVIEW_PROXY_SERVER", "proxy:3128"}},
       {},
       "proxy",
       3128,
       ""},
      {"bracketed IPv6 with a port",
       std::nullopt,
       {},
       {.Values = {{"ProxyServer", "[::1]:3129"}}},
       "[::1]",
       3129,
       ""},
      {"bare IPv6 address is not a port",
       std::nullopt,
       {},
       {.Values = {{"ProxyServer", "fe80::3128"}}},
       "fe80::3128",
       8080,
       ""},
      {"port in the file's server, ProxyPort from the environment",
       "ProxyServer=proxy:3128\n",
       {{"SATVIEW_PROXY_PORT", "8888"}},
       {},
       "",
       0,
       "ProxyServer 'proxy:3128'" + both},
      {"ProxyPort equal to the server's port is still twice",
       std::nullopt,
       {{"SATVIEW_PROXY_SERVER", "proxy:3128"}},
       {.Values = {{"ProxyPort", "3128"}}},
       "",
       0,
       "ProxyServer 'proxy:3128'" + both},
      {"a later server without a port wins",
       "ProxyServer=proxy:3128\nProxyPort=1\n",
       {{"SATVIEW_PROXY_SERVER", "other"}},
       {},
       "other",
       1,
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsFlags flags = c.Flags;
    if (c.File) flags.SettingsFile = WriteFile(dir.Path(), "p.conf", *c.File, 0600);
    EXPECT_EQ(c.Message, LoadError(flags, c.Env));
    // A row that expects an error has no settings to compare, and loading it again would throw out
    // of the test.
    if (!c.Message.empty()) continue;
    // Loads the same input once more, because LoadError gives back only the text and drops the
    // settings.
    const TSettings settings = LoadSettings(flags, EnvFrom(c.Env));
    EXPECT_EQ(c.Server, settings.ProxyServer);
    EXPECT_EQ(c.Port, settings.ProxyPort);
  }
}

TEST(LoadSettings, ProxyServerTakesASchemeAndProxyAuthAScheme) {
  struct TCase {
    const char* Name;
    TEnvMap Env;
    std::string Scheme;  // expected when Message is empty
    std::string Server;
    int Port;
    std::string Auth;
    std::string Message;
  };
  const TCase cases[] = {
      {"a bare host stays today's", {{"SATVIEW_PROXY_SERVER", "proxy:3128"}}, "", "proxy", 3128, "basic", ""},
      {"http:// with a port",
       {{"SATVIEW_PROXY_SERVER", "http://proxy:3128"}},
       "http",
       "proxy",
       3128,
       "basic",
       ""},
      {"https:// takes 443 by default",
       {{"SATVIEW_PROXY_SERVER", "HTTPS://proxy/"}},
       "https",
       "proxy",
       443,
       "basic",
       ""},
      {"socks5h:// takes 1080",
       {{"SATVIEW_PROXY_SERVER", "socks5h://[::1]"}},
       "socks5h",
       "[::1]",
       1080,
       "basic",
       ""},
      {"socks5:// and ProxyPort",
       {{"SATVIEW_PROXY_SERVER", "socks5://127.0.0.1"}, {"SATVIEW_PROXY_PORT", "9050"}},
       "socks5",
       "127.0.0.1",
       9050,
       "basic",
       ""},
      {"digest",
       {{"SATVIEW_PROXY_SERVER", "proxy"}, {"SATVIEW_PROXY_AUTH", "digest"}},
       "",
       "proxy",
       8080,
       "digest",
       ""},
      {"another scheme",
       {{"SATVIEW_PROXY_SERVER", "ftp://proxy"}},
       "",
       "",
       0,
       "",
       "SATVIEW_PROXY_SERVER: ProxyServer takes http://, https://, socks5:// or socks5h:// before the host, "
       "got "
       "'ftp://'"},
      {"credentials in the URL",
       {{"SATVIEW_PROXY_SERVER", "http://alice:" + kPassword + "@proxy"}},
       "",
       "",
       0,
       "",
       "SATVIEW_PROXY_SERVER: ProxyServer must not contain '@': it is a bare host name; the proxy's user "
       "name and "
       "password go in ProxyUsername and ProxyPassword"},
      {"a path",
       {{"SATVIEW_PROXY_SERVER", "http://proxy/x"}},
       "",
       "",
       0,
       "",
       "SATVIEW_PROXY_SERVER: ProxyServer must not contain '/'" + kHostWhy + "'proxy/x'"},
      {"no host",
       {{"SATVIEW_PROXY_SERVER", "socks5://"}},
       "",
       "",
       0,
       "",
       "SATVIEW_PROXY_SERVER: ProxyServer has no host after socks5://"},
      {"an unknown login",
       {{"SATVIEW_PROXY_AUTH", "kerberos"}},
       "",
       "",
       0,
       "",
       "SATVIEW_PROXY_AUTH: ProxyAuth must be basic, digest, ntlm, negotiate or any, got 'kerberos'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = LoadError({}, c.Env);
    EXPECT_EQ(c.Message, message);
    // One row has the password in its address, so this shows that taking a scheme does not open a
    // way around the check for '@'.
    EXPECT_EQ(message.find(kPasswordPart), std::string::npos);
    if (!c.Message.empty()) continue;
    const TSettings settings = LoadSettings({}, EnvFrom(c.Env));
    EXPECT_EQ(c.Scheme, settings.ProxyScheme);
    EXPECT_EQ(c.Server, settings.ProxyServer);
    EXPECT_EQ(c.Port, settings.ProxyPort);
    EXPECT_EQ(c.Auth, settings.ProxyAuth);
  }
}

// The headers may carry keys: like the password, they never come from a
// command line, never from a file others can read, and no message shows one.
TEST(LoadSettings, HttpHeadersAreCheckedAndKeptLikeThePassword) {
  satview::test::TempDir dir;
  // The header's value contains the password's text, so the same search for its fragment finds a
  // header that is shown.
  const std::string key = "key-" + kPassword;
  // " | " separates the headers, and a name ends at its first ':'. The colon in the Referer's own
  // address therefore stays in the value.
  const TSettings taken = LoadSettings(
      {}, EnvFrom({{"SATVIEW_HTTP_HEADERS", "X-Api-Key: " + key + " | Referer: https://a.example/"}}));
  ASSERT_EQ(taken.HttpHeaders.size(), 2u);
  EXPECT_EQ(taken.HttpHeaders[0], (std::pair<std::string, std::string>{"X-Api-Key", key}));
  EXPECT_EQ(taken.HttpHeaders[1], (std::pair<std::string, std::string>{"Referer", "https://a.example/"}));
  // A header is named by its position, counted from 1, as long as its name is not known to be
  // good: in "Referer: x | X Key: ..." the second one fails. After that it is named by its name.
  // Names are compared without regard to case, so "user-agent" is refused as User-Agent. In each
  // row the value holds the secret, so a message that quoted it would be caught.
  const struct {
    const char* name;
    std::string value;
    std::string message;
  } rows[] = {
      {"no colon", "X-Api-Key " + key,
       "SATVIEW_HTTP_HEADERS: HttpHeaders' header 1 must be Name: value (it has no ':')"},
      {"a bad name", "Referer: x | X Key: " + key,
       "SATVIEW_HTTP_HEADERS: HttpHeaders' header 2 has no valid header name before its ':'"},
      {"one of ours", "Host: " + key, "SATVIEW_HTTP_HEADERS: HttpHeaders must not set Host: satview sets it"},
      {"the user agent", "user-agent: " + key,
       "SATVIEW_HTTP_HEADERS: HttpHeaders must not set User-Agent (that is the UserAgent setting)"},
      {"a control character", "X-Api-Key: " + key + "\r\nX: y",
       "SATVIEW_HTTP_HEADERS: HttpHeaders' X-Api-Key must not contain control characters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string message = LoadError({}, {{"SATVIEW_HTTP_HEADERS", row.value}});
    EXPECT_EQ(row.message, message);
    EXPECT_EQ(message.find(kPasswordPart), std::string::npos);
  }
  const std::string flag = LoadError({.Values = {{"HttpHeaders", "X-Api-Key: " + key}}}, {});
  // The exact wording does not matter here, only that the flag is refused and that the refusal
  // does not repeat the value.
  EXPECT_NE(flag, "");
  EXPECT_EQ(flag.find(kPasswordPart), std::string::npos);
  // Mode 0644 makes the file readable by others, which these headers turn into an error just as
  // the password does.
  const std::string open = WriteFile(dir.Path(), "open.conf", "HttpHeaders=X-Api-Key: " + key + "\n", 0644);
  const std::string shared = LoadError({.SettingsFile = open}, {});
  EXPECT_NE(shared.find("holds HttpHeaders but can be read by others"), std::string::npos) << shared;
  EXPECT_EQ(shared.find(kPasswordPart), std::string::npos);
}

TEST(LoadSettings, ColonInProxyUsernameIsRefused) {
  // The colon is tried inside the name, at its start and at its end, since with Basic
  // authentication the server takes the first colon as the end of the user name.
  for (const std::string name : {"alice:x", ":alice", "alice:"}) {
    SCOPED_TRACE(name);
    const std::string message =
        LoadError({.Values = {{"ProxyUsername", name}}}, {{"SATVIEW_PROXY_PASSWORD", kPassword}});
    EXPECT_EQ(
        "--proxy-username: ProxyUsername must not contain ':': Basic authentication separates the user name "
        "from the password with it",
        message);
  }
  // '@' is refused in a host but belongs to many user names, so here it has to pass.
  EXPECT_EQ("", LoadError({.Values = {{"ProxyUsername", "alice@example.org"}}}, {}));
}

TEST(ParseSettingsText, ByteOrderMarkIsSkipped) {
  // EF BB BF is the byte order mark of UTF-8, which some editors put at the start of a file. Left
  // in place, it would become part of the first key, and TileServerHost would not be recognised.
  const TSettingsText text =
      ParseSettingsText("\xEF\xBB\xBFTileServerHost=tiles.bom\r\nProxyPort=3128\r\n", "s.conf");
  EXPECT_EQ("tiles.bom", text.Settings.TileServerHost);
  EXPECT_EQ(3128, text.Settings.ProxyPort);
  // Only at the very start: elsewhere it is part of a key, named as unknown.
  try {
    ParseSettingsText("ProxyPort=1\n\xEF\xBB\xBFTileServerHost=t\n", "s.conf");
    ADD_FAILURE() << "accepted";
  } catch (const ESettingsError& e) {
    // The text gives the line but does not quote the key with its odd bytes.
    EXPECT_EQ("s.conf:2: unknown setting; " + kKnownKeys, std::string(e.what()));
  }
}

TEST(LoadSettings, TileUrlMustTellTilesApart) {
  struct TCase {
    const char* Url;
    bool Accepted;
  };
  // A template needs zoom, column and row together, or a quadkey, which holds all three.
  // "{z}/{y}/{-y}" has three fields but names the row twice and no column, so the tiles of a row
  // would share one address. {s} only picks a server and says nothing about the tile.
  const TCase cases[] = {
      {"http://t.example/{z}/{x}/{y}.png", true}, {"http://t.example/{z}/{x}/{-y}.png", true},
      {"http://t.example/k?t={q}", true},         {"http://t.example/{quadkey}.jpeg", true},
      {"http://t.example/tile.png", false},       {"http://t.example/{z}/{x}.png", false},
      {"http://t.example/{x}/{y}.png", false},    {"http://t.example/{z}/{y}/{-y}", false},
      {"http://{s}.t.example/", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    // Subdomains are given in each row, so the one with {s} is refused for not telling tiles apart
    // and not for lacking subdomains.
    const std::string message = LoadError({.Values = {{"TileUrl", c.Url}, {"TileSubdomains", "a,b"}}}, {});
    EXPECT_EQ(c.Accepted
                  ? ""
                  : "--tile-url: TileUrl must tell the tiles apart: it needs {z}, {x} and {y} (or {-y}), "
                    "or {q} or {quadkey}; without them every tile would get the same URL",
              message);
  }
}

// Opening a FIFO for reading waits for a writer; the settings file must be
// refused before that. The wait is bounded here so that a regression fails
// instead of hanging the suite.
TEST(LoadSettings, OnlyRegularFilesAreReadAsSettings) {
  satview::test::TempDir dir;
  const std::string fifo = dir.Path().string() + "/fifo.conf";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string socketPath = dir.Path().string() + "/socket.conf";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short array of fixed size, and the copy below does not check its length. The
  // path has to be strictly shorter to leave room for the closing zero byte; a long temporary
  // folder would end the test here.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's file in the folder. The test needs nothing to listen on
  // it.
  ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
  struct TCase {
    std::string Path;
    std::string Message;
  };
  // A FIFO and a device are refused by their type. The socket's row carries the system's own text
  // instead, the one for an open that fails with ENXIO, which is what Linux answers when a
  // socket's path is opened. /dev/zero matters because reading it would not come to an end.
  const TCase cases[] = {
      {fifo, fifo + ": cannot read settings file: it is not a regular file (a FIFO)"},
      {"/dev/null", "/dev/null: cannot read settings file: it is not a regular file (a character device)"},
      {"/dev/zero", "/dev/zero: cannot read settings file: it is not a regular file (a character device)"},
      {socketPath, socketPath + ": cannot read settings file: No such device or address"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TSettingsFlags flags;
    flags.SettingsFile = c.Path;
    // std::launch::async makes this run on a thread of its own. A deferred task would start only
    // when its result is asked for, and the wait below could not limit it. The flags are copied
    // into the task, so it does not depend on the loop's variable.
    auto load = std::async(std::launch::async, [flags] { return LoadError(flags, {}); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Lets the stuck open return, so that the test ends with its failure.
      const int writer = ::open(c.Path.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open for writing fails at once when nobody reads the FIFO, so there
      // may be nothing to close. When it succeeds, closing it gives the stuck reader its end of
      // file.
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "still reading after 30 s";
      // The thread has to end before the loop goes on; the future's destructor would wait for it
      // in any case.
      load.wait();
      continue;
    }
    EXPECT_EQ(c.Message, load.get());
  }
  ::close(sock);
}

TEST(LoadSettings, SettingsPathIsEscapedInMessages) {
  satview::test::TempDir dir;
  // The name holds an ESC sequence and a CR, which a terminal would act on if a message printed
  // them as they are.
  const std::string path = WriteFile(dir.Path(), "bad\x1b[2J\r.conf", "ProxyPort=x\n", 0600);
  // What the messages should show instead: each control character as \x and two hex digits, so ESC
  // becomes \x1b and CR becomes \x0d, while the printable "[2J" between them stays.
  const std::string escaped = dir.Path().string() + "/bad\\x1b[2J\\x0d.conf";
  TSettingsFlags flags;
  flags.SettingsFile = path;
  // A path that had to be escaped is put in single quotes, unlike the plain paths in the other
  // tests, and the line number follows behind the closing quote.
  EXPECT_EQ("'" + escaped + "':1: ProxyPort must be a number from 1 to 65535, got 'x'", LoadError(flags, {}));
  // This file is not created: the message about a file that cannot be opened has to escape the
  // name as well.
  flags.SettingsFile = dir.Path().string() + "/none\n.conf";
  EXPECT_EQ(
      "'" + dir.Path().string() + "/none\\x0a.conf': cannot read settings file: No such file or directory",
      LoadError(flags, {}));
  // Writes the same name again, now with the password and a mode that others can read, to reach
  // the message that shows the path twice. Both places, the start and the chmod command, have to
  // be escaped and quoted.
  WriteFile(dir.Path(), "bad\x1b[2J\r.conf", kPasswordLine, 0644);
  flags.SettingsFile = path;
  EXPECT_EQ(
      "'" + escaped + "': holds ProxyPassword but can be read by others; run: chmod 600 '" + escaped + "'",
      LoadError(flags, {}));
}

}  // namespace
