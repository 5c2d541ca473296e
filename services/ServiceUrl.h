#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Errors.h"

namespace satview {

// The kinds of service whose published document says how to reach tiles.
enum class TServiceKind { Wmts, Wms, TileJson };

// "WMTS", "WMS", "TileJSON".
std::string_view ServiceKindName(TServiceKind kind);

// TileUrl=wmts:URL, wms:URL or tilejson:URL, split: URL is that of the
// capabilities document (WMTS), of the service (WMS) or of the TileJSON
// document, with http, https or file.
struct TServiceUrl {
  TServiceKind Kind = TServiceKind::Wmts;
  std::string Url;
};

class EServiceUrl : public Exception {
 public:
  using Exception::Exception;
};

// True when tileUrl starts with one of the service prefixes (in any case).
bool HasServicePrefix(std::string_view tileUrl);

// The kind and URL of tileUrl; nullopt when it has no service prefix (a
// template or a file). A prefix followed by anything but an http://, https://
// or file:/// URL without blanks raises EServiceUrl.
std::optional<TServiceUrl> ParseServiceUrl(std::string_view tileUrl);

// The path of a file:/// URL, %XX decoded; nullopt for any other URL.
std::optional<std::string> LocalPathOfUrl(std::string_view url);

}  // namespace satview
