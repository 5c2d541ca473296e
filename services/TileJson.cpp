#include "services/TileJson.h"

#include <nlohmann/json.hpp>

#include "base/Text.h"

namespace satview {
namespace {

using nlohmann::json;

constexpr std::string_view kDocument = "TileJSON";
constexpr int kDeepestZoom = 30;

[[noreturn]] void Fail(std::string_view what) { FailDocument(kDocument, what); }

// How a value reads in a message: short, and with no more of the document
// than a line.
std::string Shown(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// The nesting of arrays and objects, counted before the document is parsed so
// that a deep one is refused without building it.
void CheckDepth(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth)
        Fail("arrays and objects are nested deeper than " + std::to_string(maxDepth) + " levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

class TTileJsonReader {
 public:
  TTileJsonReader(const json& document, const TServiceDocumentLimits& limits)
      : doc_(document), limits_(limits) {}

  const json* Field(std::string_view name) const {
    const auto it = doc_.find(name);
    if (it == doc_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string String(const json& value, const std::string& name) const {
    if (!value.is_string()) Fail(name + " is " + Shown(value) + ", not a string");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > limits_.MaxTextBytes)
      Fail(name + " is longer than " + SizeForMessage(limits_.MaxTextBytes));
    return text;
  }

  std::string OptionalString(std::string_view name) const {
    const json* value = Field(name);
    return value ? String(*value, std::string(name)) : std::string();
  }

  double Number(const json& value, const std::string& name) const {
    if (!value.is_number()) Fail(name + " is " + Shown(value) + ", not a number");
    return value.get<double>();
  }

  int Zoom(std::string_view name, int fallback) const {
    const json* value = Field(name);
    if (!value) return fallback;
    if (!value->is_number_integer() || value->get<long long>() < 0 || value->get<long long>() > kDeepestZoom)
      Fail(std::string(name) + " is " + Shown(*value) + ", not a whole number in 0.." +
           std::to_string(kDeepestZoom));
    return value->get<int>();
  }

  std::vector<double> Numbers(std::string_view name, size_t count) const {
    const json* value = Field(name);
    std::vector<double> numbers;
    if (!value) return numbers;
    if (!value->is_array() || value->size() != count)
      Fail(std::string(name) + " is " + Shown(*value) + ", not an array of " + std::to_string(count) +
           " numbers");
    for (const json& entry : *value) numbers.push_back(Number(entry, std::string(name) + " entry"));
    return numbers;
  }

  std::vector<std::string> Strings(std::string_view name) const {
    const json* value = Field(name);
    std::vector<std::string> strings;
    if (!value) return strings;
    if (!value->is_array()) Fail(std::string(name) + " is " + Shown(*value) + ", not an array of strings");
    if (value->size() > limits_.MaxListEntries)
      Fail(std::string(name) + " has " + std::to_string(value->size()) + " entries, more than the " +
           std::to_string(limits_.MaxListEntries) + " taken");
    for (const json& entry : *value) {
      std::string text = String(entry, std::string(name) + " entry");
      if (Trim(text).empty()) Fail(std::string(name) + " has an empty entry");
      strings.push_back(std::move(text));
    }
    return strings;
  }

 private:
  const json& doc_;
  const TServiceDocumentLimits& limits_;
};

}  // namespace

TTileJson ParseTileJson(std::string_view text, const TServiceDocumentLimits& limits) {
  if (text.size() > limits.MaxBytes)
    Fail("the document is " + SizeForMessage(text.size()) + ", more than the " +
         SizeForMessage(limits.MaxBytes) + " taken");
  CheckDepth(text, limits.MaxDepth);
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    // A parse error, or a number too large for a double (out_of_range).
    Fail("the document is not JSON (" + std::string(e.what()) + ")");
  }
  if (!document.is_object()) Fail("the document is " + Shown(document) + ", not an object");

  const TTileJsonReader reader(document, limits);
  TTileJson tileJson;
  tileJson.TileJsonVersion = reader.OptionalString("tilejson");
  tileJson.Name = reader.OptionalString("name");
  tileJson.Attribution = reader.OptionalString("attribution");
  tileJson.Format = reader.OptionalString("format");

  if (!reader.Field("tiles")) Fail("tiles is missing");
  tileJson.Tiles = reader.Strings("tiles");
  if (tileJson.Tiles.empty()) Fail("tiles is empty");
  if (const json* subdomains = reader.Field("subdomains"); subdomains && subdomains->is_string()) {
    // "abc", as map libraries write it: one subdomain per character.
    for (const char c : reader.String(*subdomains, "subdomains")) tileJson.Subdomains.emplace_back(1, c);
  } else {
    tileJson.Subdomains = reader.Strings("subdomains");
  }
  for (const std::string& tiles : tileJson.Tiles) {
    for (std::string_view field : {"{z}", "{x}", "{y}"})
      if (tiles.find(field) == std::string::npos)
        Fail("tiles entry " + QuoteForMessage(tiles) + " has no " + std::string(field));
    if (tiles.find("{s}") != std::string::npos && tileJson.Subdomains.empty())
      Fail("tiles entry " + QuoteForMessage(tiles) + " has {s} but the document has no subdomains");
  }

  if (const std::string scheme = reader.OptionalString("scheme"); !scheme.empty()) {
    if (scheme != "xyz" && scheme != "tms") Fail("scheme is " + QuoteForMessage(scheme) + ", not xyz or tms");
    tileJson.Tms = scheme == "tms";
  }
  tileJson.MinZoom = reader.Zoom("minzoom", 0);
  tileJson.MaxZoom = reader.Zoom("maxzoom", kDeepestZoom);
  if (tileJson.MinZoom > tileJson.MaxZoom)
    Fail("minzoom " + std::to_string(tileJson.MinZoom) + " is above maxzoom " +
         std::to_string(tileJson.MaxZoom));

  if (const std::vector<double> bounds = reader.Numbers("bounds", 4); !bounds.empty())
    tileJson.Bounds = CheckedBounds(kDocument, "bounds", bounds[0], bounds[1], bounds[2], bounds[3]);
  if (const std::vector<double> center = reader.Numbers("center", 3); !center.empty()) {
    CheckedBounds(kDocument, "center", center[0], center[1], center[0], center[1]);
    tileJson.Center = TTileJsonCenter{center[0], center[1], center[2]};
    if (center[2] < 0 || center[2] > kDeepestZoom)
      Fail("center has zoom " + FormatDocumentNumber(center[2]) + ", not in 0..30");
  }
  if (const json* size = reader.Field("tileSize")) {
    if (!size->is_number_integer() || (size->get<long long>() != 256 && size->get<long long>() != 512))
      Fail("tileSize is " + Shown(*size) + ", not 256 or 512");
    tileJson.TileSize = size->get<int>();
  }
  return tileJson;
}

std::string TileJsonTileUrl(const TTileJson& tileJson, int zoom, int64_t x, int64_t y) {
  if (tileJson.Tiles.empty()) Fail("tiles is empty");
  const int64_t row = tileJson.Tms ? (int64_t{1} << zoom) - 1 - y : y;
  const uint64_t spread = static_cast<uint64_t>(x) + static_cast<uint64_t>(y);
  const std::string& pattern = tileJson.Tiles[spread % tileJson.Tiles.size()];
  std::string url;
  for (size_t i = 0; i < pattern.size();) {
    const auto token = [&](std::string_view name) { return pattern.compare(i, name.size(), name) == 0; };
    if (token("{z}")) {
      url += std::to_string(zoom);
      i += 3;
    } else if (token("{x}")) {
      url += std::to_string(x);
      i += 3;
    } else if (token("{y}")) {
      url += std::to_string(row);
      i += 3;
    } else if (token("{s}") && !tileJson.Subdomains.empty()) {
      url += tileJson.Subdomains[spread % tileJson.Subdomains.size()];
      i += 3;
    } else {
      url += pattern[i++];
    }
  }
  return url;
}

}  // namespace satview
