#include "settings/Settings.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "services/ServiceUrl.h"
#include "tiles/GeoBounds.h"
#include "tiles/TileUrlTemplate.h"

namespace satview {

namespace {

// A settings file is a handful of short lines; the cap keeps a mistaken
// --settings /dev/zero from reading for ever.
constexpr size_t kMaxFileSize = 1 << 20;

[[noreturn]] void Fail(std::string_view source, const std::string& what) {
  throw ESettingsError(std::string(source) + ": " + what);
}

// The settings file's blanks around keys and values.
std::string_view TrimBlanks(std::string_view s) { return TrimChars(s, " \t\r"); }

// Only a key that looks like a name is shown back: anything else may be part
// of a password written with the wrong separator.
bool IsPlainKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

// A value is quoted back only when it cannot hold credentials: whatever
// comes before an '@' (http://alice:PW@proxy:3128) may be a password.
std::string ValueForMessage(std::string_view value) {
  if (value.find('@') != std::string_view::npos)
    return "a value with '@' (not shown: it may hold a password)";
  return QuoteForMessage(value);
}

int CheckPort(std::string_view source, const std::string& value) {
  std::optional<int> port = ParsePort(value);
  if (!port) Fail(source, "ProxyPort must be a number from 1 to 65535, got " + ValueForMessage(value));
  return *port;
}

// Also records that the port was given, so that a port written in
// ProxyServer does not silently lose to it.
void StoreProxyPort(std::string_view source, const std::string& value, TSettings& settings) {
  settings.ProxyPort = CheckPort(source, value);
  settings.ProxyPortGiven = true;
}

// A path as messages show it: quoted and escaped only when it holds a control
// character, so that the usual path reads as before.
std::string PathForMessage(const std::string& path) {
  return HasControlChar(path) ? QuoteForMessage(path) : path;
}

constexpr std::string_view kHostWhy =
    ": it is a bare host name that goes as written into the request line and the Host header; got ";

// Host values go unescaped into the request line and the Host header.
void CheckHostChars(std::string_view source, std::string_view key, std::string_view value) {
  // user:password@host is a common way to write proxy credentials, and a URL
  // (http://alice:PW@proxy:3128) carries them too: '@' is looked for before
  // any other fault, whose message would show the value.
  if (value.find('@') != std::string_view::npos)
    Fail(source, std::string(key) +
                     " must not contain '@': it is a bare host name; the proxy's user name and "
                     "password go in ProxyUsername and ProxyPassword");
  for (unsigned char c : value) {
    std::string what;
    if (c == ' ')
      what = "a blank";
    else if (IsControlChar(c))
      what = "a control character";
    else if (c == '/' || c == '?' || c == '#')
      what = std::string("'") + static_cast<char>(c) + "'";
    else if (c >= 0x80)
      what = "a non-ASCII character (write an international name in its xn-- form)";
    else if (!IsHostNameChar(static_cast<char>(c)) && c != ':' && c != '[' && c != ']')
      what = std::string("'") + static_cast<char>(c) + "'";
    else
      continue;
    Fail(source,
         std::string(key) + " must not contain " + what + std::string(kHostWhy) + QuoteForMessage(value));
  }
}

// What is left of a host:port value once the port is split off: a name, or
// an IPv6 address in brackets.
void CheckHostShape(std::string_view source, std::string_view key, std::string_view host,
                    std::string_view value) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    if (!IsIpv6Address(host.substr(1, host.size() - 2)))
      Fail(source, std::string(key) + " has a bad IPv6 address in brackets, got " + QuoteForMessage(value));
    return;
  }
  for (char c : host)
    if (!IsHostNameChar(c))
      Fail(source, std::string(key) +
                       " must be a host name or address (letters, digits, '-', '.', an IPv6 "
                       "address in brackets), got " +
                       QuoteForMessage(value));
}

constexpr std::string_view kProxySchemes[] = {"http", "https", "socks5", "socks5h"};

// "scheme://" at the start of a ProxyServer value, lower case; empty for a
// bare host.
std::string ProxySchemeOf(std::string_view value) {
  const size_t end = value.find("://");
  if (end == std::string_view::npos) return {};
  std::string scheme(value.substr(0, end));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme;
}

// The host part of a ProxyServer value: without its scheme and a final '/'.
std::string_view ProxyHostPart(std::string_view value) {
  const size_t end = value.find("://");
  if (end == std::string_view::npos) return value;
  value.remove_prefix(end + 3);
  if (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return value;
}

// HOST, HOST:PORT, [V6], [V6]:PORT or a bare IPv6 address, or one of those
// after http://, https://, socks5:// or socks5h://; the port is taken apart
// once every source has been read (ResolveProxyPort).
std::string CheckProxyServer(std::string_view source, const std::string& whole) {
  // User information is refused before anything shows the value.
  if (whole.find('@') != std::string::npos) CheckHostChars(source, "ProxyServer", whole);
  const std::string scheme = ProxySchemeOf(whole);
  if (whole.find("://") != std::string::npos &&
      std::find(std::begin(kProxySchemes), std::end(kProxySchemes), scheme) == std::end(kProxySchemes))
    Fail(source, "ProxyServer takes http://, https://, socks5:// or socks5h:// before the host, got " +
                     QuoteForMessage(scheme + "://"));
  const std::string value(ProxyHostPart(whole));
  if (!scheme.empty() && value.empty()) Fail(source, "ProxyServer has no host after " + scheme + "://");
  CheckHostChars(source, "ProxyServer", value);
  if (value.empty() || IsIpv6Address(value)) return whole;
  const THostPort split = SplitHostPort(value, 0);
  if (split.Port == 0 && split.Host.find(':') != std::string::npos && split.Host.front() != '[')
    Fail(source, "ProxyServer must be host or host:port (an IPv6 address goes in brackets), got " +
                     QuoteForMessage(value));
  if (split.Host.empty())
    Fail(source, "ProxyServer has no host name before the port, got " + QuoteForMessage(value));
  CheckHostShape(source, "ProxyServer", split.Host, value);
  return whole;
}

std::string CheckProxyAuth(std::string_view source, const std::string& value) {
  for (std::string_view known : {"basic", "digest", "ntlm", "negotiate", "any"})
    if (value == known) return value;
  Fail(source, "ProxyAuth must be basic, digest, ntlm, negotiate or any, got " + QuoteForMessage(value));
}

// The most headers taken, and the longest one: a service that needs more is
// not one a tile client talks to.
constexpr size_t kMaxHttpHeaders = 32;
constexpr size_t kMaxHttpHeaderLength = 8 * 1024;

// "Name: value" pairs separated by '|'. The values may be keys: no message
// shows one, only the header's place and name.
std::vector<std::pair<std::string, std::string>> CheckHttpHeaders(std::string_view source,
                                                                  const std::string& value) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view rest = value;
  size_t place = 0;
  while (!Trim(rest).empty()) {
    ++place;
    const size_t bar = rest.find('|');
    const std::string_view pair = Trim(rest.substr(0, bar));
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    const std::string which = "HttpHeaders' header " + std::to_string(place);
    if (place > kMaxHttpHeaders)
      Fail(source, "HttpHeaders holds more than " + std::to_string(kMaxHttpHeaders) + " headers");
    if (pair.size() > kMaxHttpHeaderLength)
      Fail(source, which + " is longer than " + std::to_string(kMaxHttpHeaderLength) + " characters");
    const size_t colon = pair.find(':');
    if (colon == std::string_view::npos) Fail(source, which + " must be Name: value (it has no ':')");
    const std::string name(Trim(pair.substr(0, colon)));
    const std::string text(Trim(pair.substr(colon + 1)));
    const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
    if (!token) Fail(source, which + " has no valid header name before its ':'");
    if (HasControlChar(text)) Fail(source, "HttpHeaders' " + name + " must not contain control characters");
    for (std::string_view own : {"Host", "Content-Length", "Transfer-Encoding", "Connection",
                                 "Proxy-Authorization", "User-Agent", "Upgrade", "TE"})
      if (EqualsNoCase(name, own))
        Fail(source, "HttpHeaders must not set " + std::string(own) +
                         (EqualsNoCase(own, "User-Agent") ? " (that is the UserAgent setting)"
                                                          : ": satview sets it"));
    headers.emplace_back(name, text);
  }
  return headers;
}

std::string CheckTileServerHost(std::string_view source, const std::string& value) {
  CheckHostChars(source, "TileServerHost", value);
  if (value.empty()) return value;
  std::string_view host = value;
  std::optional<std::string_view> port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1)
      Fail(source, "TileServerHost has an unclosed or empty '[' address, got " + QuoteForMessage(value));
    std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        Fail(source, "TileServerHost must be host or host:port, got " + QuoteForMessage(value));
      port = rest.substr(1);
    }
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (port->find(':') != std::string_view::npos)
      Fail(source, "TileServerHost must be host or host:port (an IPv6 address goes in brackets), got " +
                       QuoteForMessage(value));
  }
  if (host.empty())
    Fail(source, "TileServerHost has no host name before the port, got " + QuoteForMessage(value));
  if (port && !ParsePort(*port))
    Fail(source, "TileServerHost port must be a number from 1 to 65535, got " + QuoteForMessage(value));
  CheckHostShape(source, "TileServerHost", host, value);
  return value;
}

std::string CheckUsername(std::string_view source, const std::string& value) {
  if (HasControlChar(value))
    Fail(source, "ProxyUsername must not contain control characters such as CR or LF");
  // Basic authentication sends user:password; the server would split at the
  // first ':' and take the rest of the name for the password.
  if (value.find(':') != std::string::npos)
    Fail(source,
         "ProxyUsername must not contain ':': Basic authentication separates the user name from "
         "the password with it");
  return value;
}

// The value is never part of the message.
std::string CheckPassword(std::string_view source, const std::string& value) {
  if (HasControlChar(value))
    Fail(source, "ProxyPassword must not contain control characters such as CR or LF");
  return value;
}

// A whole number from min to max, written in plain decimal digits.
int CheckRange(std::string_view source, std::string_view key, const std::string& value, int min, int max) {
  int n = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, n);
  if (value.empty() || ec != std::errc() || ptr != end || n < min || n > max)
    Fail(source, std::string(key) + " must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got " + QuoteForMessage(value));
  return n;
}

int CheckConnections(std::string_view source, const std::string& value) {
  // Above 16 only a URL template's service is asked so many at once, as
  // streams of one HTTP/2 connection (the fetch stack refuses it otherwise).
  return CheckRange(source, "Connections", value, 1, 64);
}

int CheckTilePauseMs(std::string_view source, const std::string& value) {
  return CheckRange(source, "TilePauseMs", value, 0, 1000);
}

int CheckCacheMaxMB(std::string_view source, const std::string& value) {
  return CheckRange(source, "CacheMaxMB", value, 1, 1 << 20);
}

// Ten years: beyond that a tile is kept for good in all but name.
int CheckCacheDays(std::string_view source, const std::string& value) {
  return CheckRange(source, "CacheDays", value, 0, 3650);
}

// A relative folder would follow the working directory from run to run.
std::string CheckCache(std::string_view source, const std::string& value) {
  if (value == "on" || value == "off") return value;
  if (value.empty() || value.front() != '/' || HasControlChar(value))
    Fail(source, "Cache must be off, on or an absolute folder, got " + QuoteForMessage(value));
  return value;
}

// An empty value leaves the tile URL to TileServerHost. {s} is checked
// against TileSubdomains once every source has been read (CheckTileUrlWith),
// as the two may come from different sources.
std::string CheckTileUrl(std::string_view source, const std::string& value) {
  if (value.empty()) return value;
  // wmts:, wms: and tilejson: name a service's document, not a template.
  if (HasServicePrefix(value)) {
    try {
      ParseServiceUrl(value);
    } catch (const EServiceUrl& e) {
      Fail(source, e.what());
    }
    return value;
  }
  try {
    if (TileUrlSchemeOf(value) == TTileUrlScheme::MBTiles) {
      ParseMBTilesUrl(value);
      return value;
    }
    if (!ParseTileUrlTemplate(value, {"s"}).AddressesTiles())
      Fail(source,
           "TileUrl must tell the tiles apart: it needs {z}, {x} and {y} (or {-y}), or {q} or "
           "{quadkey}; without them every tile would get the same URL");
  } catch (const ETileUrlTemplateError& e) {
    Fail(source, e.what());
  }
  return value;
}

// The tiles' size, as the source makes them: a 512-pixel tile covers what the
// 256-pixel tile of the same number covers, at twice the resolution.
int CheckTileSize(std::string_view source, const std::string& value) {
  if (value != "256" && value != "512")
    Fail(source, "TileSize must be 256 or 512, got " + QuoteForMessage(value));
  return value == "256" ? 256 : 512;
}

int CheckMinZoom(std::string_view source, const std::string& value) {
  return CheckRange(source, "MinZoom", value, 0, 20);
}

int CheckMaxZoom(std::string_view source, const std::string& value) {
  return CheckRange(source, "MaxZoom", value, 0, 20);
}

int CheckZoomOffset(std::string_view source, const std::string& value) {
  return CheckRange(source, "ZoomOffset", value, -20, 20);
}

TGeoRect CheckBounds(std::string_view source, const std::string& value) {
  TGeoRect bounds;
  std::string why;
  if (!ParseGeoBounds(value, bounds, why)) Fail(source, "Bounds: " + why + ", got " + QuoteForMessage(value));
  return bounds;
}

// A name the document gives a layer, style or matrix set: it goes into tile
// URLs percent-encoded, and into messages, so one line of bounded length.
std::string CheckServiceName(std::string_view source, std::string_view key, const std::string& value) {
  constexpr size_t kMaxName = 256;
  if (value.empty() || HasControlChar(value))
    Fail(source,
         std::string(key) + " must be a name from the service's document, got " + QuoteForMessage(value));
  if (value.size() > kMaxName)
    Fail(source, std::string(key) + " is longer than " + std::to_string(kMaxName) + " bytes");
  return value;
}

std::string CheckLayer(std::string_view source, const std::string& value) {
  return CheckServiceName(source, "Layer", value);
}

std::string CheckStyle(std::string_view source, const std::string& value) {
  return CheckServiceName(source, "Style", value);
}

std::string CheckTileMatrixSet(std::string_view source, const std::string& value) {
  return CheckServiceName(source, "TileMatrixSet", value);
}

bool IsMediaTypeToken(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token)
    if (!(std::isalnum(static_cast<unsigned char>(c)) ||
          std::string_view("!#$&^_.+-").find(c) != std::string_view::npos))
      return false;
  return true;
}

// type/subtype, with the parameters some services add ("image/png; mode=8bit").
std::string CheckImageFormat(std::string_view source, const std::string& value) {
  const std::string_view text = value;
  const std::string_view mediaType = TrimBlanks(text.substr(0, text.find(';')));
  const size_t slash = mediaType.find('/');
  if (slash == std::string_view::npos || !IsMediaTypeToken(mediaType.substr(0, slash)) ||
      !IsMediaTypeToken(mediaType.substr(slash + 1)) || HasControlChar(value) || value.size() > 256)
    Fail(source, "ImageFormat must be a media type such as image/png, got " + QuoteForMessage(value));
  return value;
}

// Name=value pairs, comma separated; each name once.
std::vector<std::pair<std::string, std::string>> CheckDimensions(std::string_view source,
                                                                 const std::string& value) {
  constexpr size_t kMaxDimensions = 32;
  std::vector<std::pair<std::string, std::string>> dimensions;
  std::string_view rest = value;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view pair = TrimBlanks(rest.substr(0, comma));
    const size_t equals = pair.find('=');
    const std::string_view name = TrimBlanks(pair.substr(0, equals));
    const std::string_view given =
        equals == std::string_view::npos ? std::string_view() : TrimBlanks(pair.substr(equals + 1));
    if (equals == std::string_view::npos || !IsMediaTypeToken(name) || given.empty() ||
        HasControlChar(given) || given.size() > 256)
      Fail(source, "Dimensions must be Name=value pairs separated by commas (Time=2024-05-01), got " +
                       QuoteForMessage(value));
    for (const auto& [known, unused] : dimensions)
      if (known == name) Fail(source, "Dimensions names " + QuoteForMessage(std::string(name)) + " twice");
    dimensions.emplace_back(name, given);
    if (dimensions.size() > kMaxDimensions)
      Fail(source, "Dimensions has more than " + std::to_string(kMaxDimensions) + " pairs");
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return dimensions;
}

// What is chosen from a service's document means nothing to a URL template,
// a folder or the key form, which have no document: given there it would be
// ignored. A TileJSON document offers one tile set, a WMS no matrix sets.
void CheckServiceChoices(const TSettings& settings) {
  const bool any = !settings.Layer.empty() || !settings.Style.empty() || !settings.ImageFormat.empty() ||
                   !settings.TileMatrixSet.empty() || !settings.Dimensions.empty();
  if (!any) return;
  std::optional<TServiceUrl> service;
  try {
    service = ParseServiceUrl(settings.TileUrl);
  } catch (const EServiceUrl&) {
  }
  if (!service)
    throw ESettingsError(
        "Layer, Style, ImageFormat, TileMatrixSet and Dimensions choose from a service's "
        "document: they need TileUrl=wmts:URL, wms:URL or tilejson:URL");
  if (service->Kind == TServiceKind::TileJson)
    throw ESettingsError(
        "Layer, Style, ImageFormat, TileMatrixSet and Dimensions choose from a WMTS or WMS "
        "document; a TileJSON document describes one tile set");
  if (service->Kind == TServiceKind::Wms && (!settings.TileMatrixSet.empty() || !settings.Dimensions.empty()))
    throw ESettingsError(
        "TileMatrixSet and Dimensions choose from a WMTS document; a WMS service draws maps of "
        "any box");
}

// The settings that describe a TileUrl's tiles mean nothing to the key form,
// whose tiles are fixed: given without a TileUrl they would be ignored.
void CheckSourceShape(const TSettings& settings) {
  CheckServiceChoices(settings);
  if (settings.TileUrl.empty()) {
    if (settings.TileSize)
      throw ESettingsError(
          "TileSize describes the tiles of a TileUrl; the tile server's key form has 256-pixel "
          "tiles");
    if (settings.MinZoom || settings.MaxZoom || settings.Bounds || settings.ZoomOffset)
      throw ESettingsError(
          "MinZoom, MaxZoom, Bounds and ZoomOffset describe the tiles of a TileUrl; the tile "
          "server's key form has every zoom of the world");
    return;
  }
  if (settings.MinZoom && settings.MaxZoom && *settings.MinZoom > *settings.MaxZoom)
    throw ESettingsError("MinZoom " + std::to_string(*settings.MinZoom) + " is above MaxZoom " +
                         std::to_string(*settings.MaxZoom));
  // An MBTiles row is numbered by the file itself.
  if (settings.ZoomOffset && TileUrlSchemeOf(settings.TileUrl) == TTileUrlScheme::MBTiles)
    throw ESettingsError("ZoomOffset moves the {z} of a URL template; an MBTiles file numbers its own zooms");
}

void CheckTileUrlWith(const TSettings& settings) {
  CheckSourceShape(settings);
  if (settings.TileUrl.empty() || TileUrlSchemeOf(settings.TileUrl) == TTileUrlScheme::MBTiles ||
      HasServicePrefix(settings.TileUrl))
    return;
  try {
    ParseTileUrlTemplate(settings.TileUrl, settings.TileSubdomains);
  } catch (const ETileUrlTemplateError& e) {
    throw ESettingsError(e.what());
  }
}

// A comma list; the blanks around each entry are dropped.
std::vector<std::string> CheckSubdomains(std::string_view source, const std::string& value) {
  std::vector<std::string> subdomains;
  if (TrimBlanks(value).empty()) return subdomains;
  std::string_view rest = value;
  for (;;) {
    const size_t comma = rest.find(',');
    subdomains.emplace_back(TrimBlanks(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (value.find('@') != std::string::npos)
    Fail(source, "TileSubdomains must not contain '@': its entries are parts of a host name");
  try {
    ParseTileUrlTemplate("http://{s}.example/", subdomains);
  } catch (const ETileUrlTemplateError& e) {
    Fail(source, e.what());
  }
  return subdomains;
}

// The file is opened here, so that a wrong path shows before the first tile
// rather than as a certificate failure of every tile.
std::string CheckTlsCaFile(std::string_view source, const std::string& value) {
  if (value.empty()) return value;
  // O_NONBLOCK: a FIFO given by mistake must not block the start.
  TFileDescriptor fd(::open(value.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0)
    Fail(source, "TlsCaFile cannot be read: " + QuoteForMessage(value) + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    Fail(source, "TlsCaFile cannot be read: " + QuoteForMessage(value) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    Fail(source, "TlsCaFile must be a file of PEM certificates, got " + QuoteForMessage(value) +
                     (S_ISDIR(st.st_mode) ? ", a directory" : ", which is not a regular file"));
  return value;
}

// It goes as written into a header line. Empty gives the default back.
std::string CheckUserAgent(std::string_view source, const std::string& value) {
  if (value.empty()) return std::string(kDefaultUserAgent);
  if (HasControlChar(value)) Fail(source, "UserAgent must not contain control characters such as CR or LF");
  return value;
}

bool CheckOnOff(std::string_view source, std::string_view key, const std::string& value) {
  if (value == "on") return true;
  if (value == "off") return false;
  Fail(source, std::string(key) + " must be on or off, got " + QuoteForMessage(value));
}

bool CheckLiveWindow(std::string_view source, const std::string& value) {
  return CheckOnOff(source, "LiveWindow", value);
}

TWindowLayout CheckWindowLayout(std::string_view source, const std::string& value) {
  if (value == "form") return TWindowLayout::Form;
  if (value == "map") return TWindowLayout::Map;
  Fail(source, "WindowLayout must be map or form, got " + QuoteForMessage(value));
}

bool CheckCacheFallback(std::string_view source, const std::string& value) {
  return CheckOnOff(source, "CacheFallback", value);
}

// Printed with every picture and written into exports: one line of text.
std::string CheckAttribution(std::string_view source, const std::string& value) {
  constexpr size_t kMaxAttribution = 1000;
  if (HasControlChar(value)) Fail(source, "Attribution must be one line without control characters");
  if (value.size() > kMaxAttribution)
    Fail(source, "Attribution is longer than " + std::to_string(kMaxAttribution) + " bytes");
  return value;
}

// A source's name is written in section lines, titles and cache messages:
// a short plain name.
bool IsSourceName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.' || c == ' '))
      return false;
  return name.front() != ' ' && name.back() != ' ';
}

std::string CheckSource(std::string_view source, const std::string& value) {
  if (!value.empty() && !IsSourceName(value))
    Fail(source,
         "Source must be the name of a [Source NAME] section (letters, digits, blanks, '-', '_', '.'), got " +
             QuoteForMessage(value));
  return value;
}

// The decimal digits of a non-negative constant, as text that lives for the
// whole run, so that the table can show a default that is written elsewhere.
template <int N>
struct TDecimal {
  static_assert(N >= 0);
  static constexpr std::array<char, 12> Digits = [] {
    std::array<char, 12> text{};
    int length = 0;
    for (int v = N; length == 0 || v > 0; v /= 10) ++length;
    int v = N;
    for (int i = length - 1; i >= 0; --i, v /= 10)
      text[static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
    return text;
  }();
  static constexpr std::string_view Text{Digits.data()};
};

// Runs Check on the value and stores its result, a string or a number, in the member.
template <auto Member, auto Check>
void Store(std::string_view source, const std::string& value, TSettings& settings) {
  settings.*Member = Check(source, value);
}

// ProxyServer=host:port sets the port when ProxyPort is given nowhere;
// both at once would leave one of them silently unused.
void ResolveProxyPort(TSettings& settings) {
  // A scheme is split off first; without a port its own default applies.
  if (const std::string scheme = ProxySchemeOf(settings.ProxyServer); !scheme.empty()) {
    settings.ProxyScheme = scheme;
    settings.ProxyServer = std::string(ProxyHostPart(settings.ProxyServer));
    const THostPort split = IsIpv6Address(settings.ProxyServer) ? THostPort{settings.ProxyServer, 0}
                                                                : SplitHostPort(settings.ProxyServer, 0);
    if (split.Port == 0 && !settings.ProxyPortGiven)
      settings.ProxyPort = scheme == "https" ? 443 : scheme == "http" ? 8080 : 1080;
  }
  const std::string& server = settings.ProxyServer;
  if (server.empty() || IsIpv6Address(server)) return;
  const THostPort split = SplitHostPort(server, 0);
  if (split.Port == 0) return;
  if (settings.ProxyPortGiven)
    throw ESettingsError("ProxyServer " + QuoteForMessage(server) +
                         " has a port and ProxyPort is set as well; give the port once, in ProxyPort");
  settings.ProxyServer = split.Host;
  settings.ProxyPort = split.Port;
}

constexpr TSettingDef kSettings[] = {
    {"TileServerHost", "SATVIEW_TILE_SERVER_HOST", "--tile-server-host", "HOST",
     "the tile server, HOST or HOST:PORT", "", Store<&TSettings::TileServerHost, CheckTileServerHost>},
    {"TileUrl", "SATVIEW_TILE_URL", "--tile-url", "URL",
     "a tile URL template ({z} {x} {y} {-y} {q} {quadkey} {s}), file:// too, or mbtiles:///FILE", "",
     Store<&TSettings::TileUrl, CheckTileUrl>},
    {"TileSubdomains", "SATVIEW_TILE_SUBDOMAINS", "--tile-subdomains", "LIST",
     "what {s} in the tile URL takes, a comma list", "", Store<&TSettings::TileSubdomains, CheckSubdomains>},
    {"TileSize", "SATVIEW_TILE_SIZE", "--tile-size", "256|512", "pixels a side of the tile URL's tiles",
     "256", Store<&TSettings::TileSize, CheckTileSize>},
    {"MinZoom", "SATVIEW_MIN_ZOOM", "--min-zoom", "Z", "the tile URL's least detailed zoom, 0..20", "0",
     Store<&TSettings::MinZoom, CheckMinZoom>},
    {"MaxZoom", "SATVIEW_MAX_ZOOM", "--max-zoom", "Z",
     "the tile URL's most detailed zoom, 0..20; deeper views enlarge it", "20",
     Store<&TSettings::MaxZoom, CheckMaxZoom>},
    {"Bounds", "SATVIEW_BOUNDS", "--bounds", "W,S,E,N", "where the tile URL has tiles, in degrees", "",
     Store<&TSettings::Bounds, CheckBounds>},
    {"ZoomOffset", "SATVIEW_ZOOM_OFFSET", "--zoom-offset", "N",
     "what the tile URL's {z} adds to the tile's zoom, -20..20", "0",
     Store<&TSettings::ZoomOffset, CheckZoomOffset>},
    {"Layer", "SATVIEW_LAYER", "--layer", "NAME",
     "the layer of a wmts: or wms: TileUrl (needed when it has several)", "",
     Store<&TSettings::Layer, CheckLayer>},
    {"Style", "SATVIEW_STYLE", "--style", "NAME", "the layer's style (default: the layer's default)", "",
     Store<&TSettings::Style, CheckStyle>},
    {"ImageFormat", "SATVIEW_IMAGE_FORMAT", "--image-format", "TYPE",
     "the media type of a wmts: or wms: TileUrl's tiles (default: a PNG or JPEG one)", "",
     Store<&TSettings::ImageFormat, CheckImageFormat>},
    {"TileMatrixSet", "SATVIEW_TILE_MATRIX_SET", "--tile-matrix-set", "NAME",
     "the WMTS tile matrix set (default: the first Web Mercator pyramid)", "",
     Store<&TSettings::TileMatrixSet, CheckTileMatrixSet>},
    {"Dimensions", "SATVIEW_DIMENSIONS", "--dimensions", "LIST",
     "the WMTS layer's dimensions, NAME=VALUE pairs such as Time=2024-05-01", "",
     Store<&TSettings::Dimensions, CheckDimensions>},
    {"ProxyServer", "SATVIEW_PROXY_SERVER", "--proxy-server", "HOST",
     "the proxy: HOST[:PORT] (HTTP), or after http://, https://, socks5:// or socks5h://", "",
     Store<&TSettings::ProxyServer, CheckProxyServer>},
    {"ProxyPort", "SATVIEW_PROXY_PORT", "--proxy-port", "PORT", "the proxy's port",
     TDecimal<kDefaultProxyPort>::Text, StoreProxyPort},
    {"ProxyUsername", "SATVIEW_PROXY_USERNAME", "--proxy-username", "NAME", "the user name for the proxy", "",
     Store<&TSettings::ProxyUsername, CheckUsername>},
    {"ProxyPassword", "SATVIEW_PROXY_PASSWORD", "", "", "the password for the proxy", "",
     Store<&TSettings::ProxyPassword, CheckPassword>},
    {"ProxyAuth", "SATVIEW_PROXY_AUTH", "--proxy-auth", "SCHEME",
     "how the proxy checks the login: basic, digest, ntlm, negotiate or any", "basic",
     Store<&TSettings::ProxyAuth, CheckProxyAuth>},
    {"HttpHeaders", "SATVIEW_HTTP_HEADERS", "", "",
     "headers for a URL template's service, Name: value pairs separated by '|'", "",
     Store<&TSettings::HttpHeaders, CheckHttpHeaders>},
    {"TlsCaFile", "SATVIEW_TLS_CA_FILE", "--tls-ca-file", "FILE",
     "extra trusted CA certificates (PEM) for https", "", Store<&TSettings::TlsCaFile, CheckTlsCaFile>},
    {"UserAgent", "SATVIEW_USER_AGENT", "--user-agent", "TEXT", "the User-Agent header", kDefaultUserAgent,
     Store<&TSettings::UserAgent, CheckUserAgent>},
    {"Connections", "SATVIEW_CONNECTIONS", "--connections", "N",
     "tile requests at once, 1..64 (above 16 for a TileUrl service)", TDecimal<kDefaultConnections>::Text,
     Store<&TSettings::Connections, CheckConnections>},
    {"TilePauseMs", "SATVIEW_TILE_PAUSE_MS", "--tile-pause-ms", "MS",
     "pause after each tile from the server, 0..1000 ms", TDecimal<kDefaultTilePauseMs>::Text,
     Store<&TSettings::TilePauseMs, CheckTilePauseMs>},
    {"Cache", "SATVIEW_CACHE", "--cache", "off|on|DIR", "tile cache: off, on or /a/folder", "off",
     Store<&TSettings::Cache, CheckCache>},
    {"CacheMaxMB", "SATVIEW_CACHE_MAX_MB", "--cache-max-mb", "MB", "bound of each cache file in MB",
     TDecimal<kDefaultCacheMaxMB>::Text, Store<&TSettings::CacheMaxMB, CheckCacheMaxMB>},
    {"CacheDays", "SATVIEW_CACHE_DAYS", "--cache-days", "DAYS",
     "days a cached tile that states no life stays fresh", TDecimal<kDefaultCacheDays>::Text,
     Store<&TSettings::CacheDays, CheckCacheDays>},
    {"LiveWindow", "SATVIEW_LIVE_WINDOW", "--live-window", "on|off",
     "the preset buttons fill without blocking the window", "off",
     Store<&TSettings::LiveWindow, CheckLiveWindow>},
    {"CacheFallback", "SATVIEW_CACHE_FALLBACK", "--cache-fallback", "on|off",
     "offline, draw a tile the cache lacks from the deepest cached zoom above it", "off",
     Store<&TSettings::CacheFallback, CheckCacheFallback>},
    {"Attribution", "SATVIEW_ATTRIBUTION", "--attribution", "TEXT",
     "whose imagery it is, printed with every picture and written into exports", "",
     Store<&TSettings::Attribution, CheckAttribution>},
    {"Source", "SATVIEW_SOURCE", "--source", "NAME",
     "which [Source NAME] section of the settings file to use (default: the first)", "",
     Store<&TSettings::Source, CheckSource>},
    {"WindowLayout", "SATVIEW_WINDOW_LAYOUT", "--window-layout", "LAYOUT",
     "the window: form (the preset buttons) or map (a map filling the window)", "form",
     Store<&TSettings::WindowLayout, CheckWindowLayout>},
};

// Reads the file; nullopt when it is optional and does not exist.
std::optional<std::string> ReadSettingsFile(const std::string& path, bool required, mode_t& mode) {
  const std::string shown = PathForMessage(path);
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever,
  // before the check below could refuse it.
  TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) {
    int err = errno;
    if (!required && (err == ENOENT || err == ENOTDIR)) return std::nullopt;
    Fail(shown, std::string("cannot read settings file: ") + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    Fail(shown, std::string("cannot read settings file: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) Fail(shown, "cannot read settings file: it is a directory");
  if (!S_ISREG(st.st_mode))
    Fail(shown, std::string("cannot read settings file: it is not a regular file (") +
                    (S_ISFIFO(st.st_mode)   ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "not a file") +
                    ")");
  // The mode is taken from the descriptor that is read, so the check and the
  // content belong to the same file.
  mode = st.st_mode;
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(shown, std::string("cannot read settings file: ") + std::strerror(errno));
    }
    if (n == 0) break;
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize)
      Fail(shown, "settings file is larger than 1 MiB");
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

// The settings file, parsed: flags.SettingsFile, else the default one (which
// may be missing: then nothing is set).
TSettingsText ReadSettingsText(const TSettingsFlags& flags, const TEnvLookup& env) {
  const bool required = flags.SettingsFile.has_value();
  const std::string path = required ? *flags.SettingsFile : DefaultSettingsPath(env);
  if (path.empty()) return {};
  mode_t mode = 0;
  std::optional<std::string> content = ReadSettingsFile(path, required, mode);
  if (!content) return {};
  const std::string shown = PathForMessage(path);
  TSettingsText text = ParseSettingsText(*content, shown);
  if (!text.Secret.empty() && (mode & 077) != 0)
    Fail(shown, "holds " + std::string(text.Secret) + " but can be read by others; run: chmod 600 " + shown);
  return text;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + QuoteForMessage(name);
  return list;
}

// The file's shared lines with the chosen source's section over them. The
// name comes from the flags, the environment or the file, in that order.
TSettings SettingsOfSource(const TSettingsText& text, const TSettingsFlags& flags, const TEnvLookup& env) {
  TSettings settings = text.Settings;
  std::string chosen = settings.Source;
  if (std::optional<std::string> value = env("SATVIEW_SOURCE"))
    chosen = CheckSource("SATVIEW_SOURCE", *value);
  if (auto value = flags.Values.find("Source"); value != flags.Values.end())
    chosen = CheckSource("--source", value->second);
  if (text.Sources.empty()) {
    if (!chosen.empty())
      throw ESettingsError("Source " + QuoteForMessage(chosen) +
                           " is set, but the settings file has no [Source NAME] sections");
    return settings;
  }
  const TSourceSection* section = &text.Sources.front();
  if (!chosen.empty()) {
    section = nullptr;
    for (const TSourceSection& s : text.Sources)
      if (s.Name == chosen) section = &s;
    if (!section)
      throw ESettingsError("Source " + QuoteForMessage(chosen) +
                           " names no [Source NAME] section; the sources are " + NameList(SourceNames(text)));
  }
  for (const TSettingLine& line : section->Lines) line.Setting->Store(line.Where, line.Value, settings);
  settings.Source = section->Name;
  return settings;
}

bool IsAbsoluteDir(const std::optional<std::string>& dir) {
  return dir && !dir->empty() && dir->front() == '/';
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string DefaultSettingsPath(const TEnvLookup& env) {
  // A relative XDG_CONFIG_HOME is to be ignored, as if it were not set.
  if (std::optional<std::string> xdg = env("XDG_CONFIG_HOME"); IsAbsoluteDir(xdg))
    return *xdg + "/satview/satview.conf";
  if (std::optional<std::string> home = env("HOME"); IsAbsoluteDir(home))
    return *home + "/.config/satview/satview.conf";
  return {};
}

std::span<const TSettingDef> SettingsTable() { return kSettings; }

const TSettingDef* FindSetting(std::string_view key) {
  for (const TSettingDef& setting : kSettings)
    if (setting.Key == key) return &setting;
  return nullptr;
}

std::string SettingKeyList() {
  std::string list;
  for (const TSettingDef& setting : kSettings) {
    if (!list.empty()) list += ", ";
    list += setting.Key;
  }
  return list;
}

std::string RefusedFlag(const TSettingDef& secret) {
  std::string_view name = secret.EnvName;
  name.remove_prefix(std::string_view("SATVIEW_").size());
  std::string flag = "--";
  for (char c : name) flag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return flag;
}

ESettingsError SecretFlagError(const TSettingDef& secret) {
  return ESettingsError(RefusedFlag(secret) +
                        " is not accepted: a command line can be seen by every user of the machine; the "
                        "password is taken only from the settings file (" +
                        std::string(secret.Key) + ", mode 600) or from " + std::string(secret.EnvName));
}

std::vector<std::string> SourceNames(const TSettingsText& text) {
  std::vector<std::string> names;
  for (const TSourceSection& section : text.Sources) names.push_back(section.Name);
  return names;
}

TSettingsText ParseSettingsText(std::string_view text, std::string_view sourceName) {
  TSettingsText result;
  // A section's lines are checked into a scratch copy as they are read, so
  // that a bad value is named at its line whichever source is used later.
  TSettings scratch;
  std::string_view rest = text;
  // Some editors start a UTF-8 file with a byte-order mark; it is not part
  // of the first key.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  int lineNumber = 0;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    ++lineNumber;
    line = TrimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    std::string source = std::string(sourceName) + ":" + std::to_string(lineNumber);
    if (line.front() == '[') {
      constexpr std::string_view kOpen = "[Source ";
      if (!line.starts_with(kOpen) || line.back() != ']') Fail(source, "expected a [Source NAME] line");
      const std::string name(TrimBlanks(line.substr(kOpen.size(), line.size() - kOpen.size() - 1)));
      if (!IsSourceName(name))
        Fail(source, "a source's name is letters, digits, blanks, '-', '_' and '.', at most 64");
      for (const TSourceSection& s : result.Sources)
        if (s.Name == name) Fail(source, "source " + QuoteForMessage(name) + " is named twice");
      result.Sources.push_back({name, {}});
      scratch = result.Settings;
      continue;
    }
    size_t eq = line.find('=');
    // The line itself is not shown: it may be a password that lost its key.
    if (eq == std::string_view::npos) Fail(source, "expected a Key=value line");
    std::string_view key = TrimBlanks(line.substr(0, eq));
    const TSettingDef* setting = FindSetting(key);
    if (!setting) {
      if (IsPlainKey(key))
        Fail(source, "unknown setting " + QuoteForMessage(key) + "; the settings are " + SettingKeyList());
      Fail(source, "unknown setting; the settings are " + SettingKeyList());
    }
    std::string value(TrimBlanks(line.substr(eq + 1)));
    if (result.Sources.empty()) {
      setting->Store(source, value, result.Settings);
    } else {
      if (setting->Key == "Source")
        Fail(source, "Source= chooses a section; it belongs before the first one");
      setting->Store(source, value, scratch);
      result.Sources.back().Lines.push_back({setting, std::move(value), std::move(source)});
    }
    if (setting->Secret() && result.Secret.empty()) result.Secret = setting->Key;
  }
  return result;
}

TSettings LoadSettings(const TSettingsFlags& flags, const TEnvLookup& env) {
  for (const auto& [key, value] : flags.Values) {
    const TSettingDef* setting = FindSetting(key);
    if (!setting)
      throw ESettingsError("unknown setting " + QuoteForMessage(key) + "; the settings are " +
                           SettingKeyList());
    if (setting->Secret()) throw SecretFlagError(*setting);
  }

  TSettings settings = SettingsOfSource(ReadSettingsText(flags, env), flags, env);
  const std::string source = settings.Source;
  for (const TSettingDef& setting : kSettings)
    if (std::optional<std::string> value = env(std::string(setting.EnvName)))
      setting.Store(setting.EnvName, *value, settings);
  for (const TSettingDef& setting : kSettings)
    if (auto value = flags.Values.find(setting.Key); value != flags.Values.end())
      setting.Store(setting.Flag, value->second, settings);
  // Source names the section in use, which the variable and the flag have
  // chosen already.
  settings.Source = source;
  CheckTileUrlWith(settings);
  ResolveProxyPort(settings);
  return settings;
}

std::vector<TSettings> LoadSources(const TSettingsFlags& flags, const TEnvLookup& env) {
  std::vector<TSettings> sources;
  for (const std::string& name : SourceNames(ReadSettingsText(flags, env))) {
    TSettingsFlags one = flags;
    one.Values["Source"] = name;
    sources.push_back(LoadSettings(one, env));
  }
  return sources;
}

const std::string& RequireTileServerHost(const TSettings& settings) {
  if (settings.TileServerHost.empty())
    throw ESettingsError(
        "TileServerHost is not set: put TileServerHost=HOST in the settings file, set "
        "SATVIEW_TILE_SERVER_HOST or pass --tile-server-host HOST");
  return settings.TileServerHost;
}

void RequireTileServer(const TSettings& settings) {
  if (settings.TileUrl.empty()) RequireTileServerHost(settings);
}

namespace {

std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// The run's settings, once loaded or installed; guarded by SettingsMutex.
std::optional<TSettings>& CurrentSettings() {
  static std::optional<TSettings> current;
  return current;
}

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
  secret.shrink_to_fit();
}

// The settings being replaced leave no copy of the password, or of the
// headers (which may hold keys), behind in the memory they give back.
void DropSecret(TSettings& settings) {
  Wipe(settings.ProxyPassword);
  for (auto& [name, value] : settings.HttpHeaders) Wipe(value);
  settings.HttpHeaders.clear();
}

void Keep(TSettings settings) {
  std::optional<TSettings>& current = CurrentSettings();
  if (current) DropSecret(*current);
  current = std::move(settings);
}

}  // namespace

TSettings GetSettings() {
  std::lock_guard lock(SettingsMutex());
  if (!CurrentSettings()) Keep(LoadSettings(TSettingsFlags{}, ProcessEnvironment));
  return *CurrentSettings();
}

void InstallSettings(const TSettings& settings) {
  std::lock_guard lock(SettingsMutex());
  Keep(settings);
}

}  // namespace satview
