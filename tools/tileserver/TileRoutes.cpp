/*
 * Turns a request target into an answer. AnswerTarget splits path from query, decodes both and
 * tries the routes in table order; the first match passes its captured texts to a handler, which
 * parses them into a tile id, asks the TTileService and wraps the result. Targets that lead to no
 * tile end as short text answers. The route table is the only state kept here, and it is constant
 * once built.
 */
#include "tools/tileserver/TileRoutes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/Text.h"
#include "tiles/TileAddress.h"
#include "tiles/TileId.h"
#include "tools/tileserver/TileServer.h"

namespace tileserver {

using namespace satview;

namespace {

// A body decides the answer before the status is looked at; without one, any status other than 500
// or 503 becomes a 404.
TTileAnswer TileAnswer(TTileLookup lookup, TTileFormat format) {
  if (lookup.Body)
    return {200, format == TTileFormat::Png ? "image/png" : "image/jpeg", std::move(lookup.Body)};
  // The reason names local files and libraries' words, so it goes to the
  // server's log, not to the client.
  switch (lookup.Status) {
    case 500:
      return TextAnswer(500, "Internal error: the source has this tile but it cannot be served\n");
    case 503:
      return TextAnswer(503, "Service unavailable: reading this tile took too long\n");
    default:
      return TextAnswer(404, "Not found: no such tile\n");
  }
}

// The capture is dereferenced unchecked, so a route using this handler must have {key} in its
// pattern.
TTileAnswer AnswerKey(TTileService& service, const TRouteCaptures& captures) {
  const auto tile = ParseTileKey(captures.find("key")->second);
  if (!tile) return TextAnswer(404, "Not found: no such tile key\n");
  return TileAnswer(service.Lookup(*tile, TTileFormat::Jpeg), TTileFormat::Jpeg);
}

// A decimal index of digits only, short enough that it cannot overflow.
std::optional<int32_t> ParseIndex(std::string_view text) {
  // Nine digits reach at most 999999999, below the int32_t limit of 2147483647. Leading zeros
  // count towards the nine but are otherwise accepted: "007" gives 7.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Needs {z}, {x} and {y} in the route's pattern, as the captures are dereferenced unchecked. The
// depth is bounded before AtDepth gets it; x and y are left to Valid.
std::optional<TTileId> ZxyTile(const TRouteCaptures& captures) {
  const auto z = ParseIndex(captures.find("z")->second);
  const auto x = ParseIndex(captures.find("x")->second);
  const auto y = ParseIndex(captures.find("y")->second);
  if (!z || !x || !y || *z > kMaxDepth) return std::nullopt;
  const TTileId tile = TTileId::AtDepth(*z, *x, *y);
  if (!tile.Valid()) return std::nullopt;
  return tile;
}

// The format is a template argument so that each instance is a plain function that fits the
// Handler pointer.
template <TTileFormat Format>
TTileAnswer AnswerZxy(TTileService& service, const TRouteCaptures& captures) {
  const auto tile = ZxyTile(captures);
  if (!tile) return TextAnswer(404, "Not found: no such tile\n");
  return TileAnswer(service.Lookup(*tile, Format), Format);
}

// Percent escapes decoded; a '%' not followed by two hex digits stays as it is.
// In a query, '+' stands for a blank.
std::string Decode(std::string_view text, bool query) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The output is not scanned again, so "%2541"
      // ends as "%41".
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else if (query && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

using TQuery = std::multimap<std::string, std::string, std::less<>>;

// Splits at '&' and '=' before decoding, so an escaped "%26" or "%3D" stays part of a name or
// value. "a=1&b" gives a = "1" and b = ""; repeated names are all kept, which lets MatchQuery
// reject them.
TQuery ParseQuery(std::string_view query) {
  TQuery params;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first '=' separates: "a=b=c" gives a the value "b=c".
    const size_t eq = part.find('=');
    params.emplace(Decode(part.substr(0, eq), true),
                   eq == std::string_view::npos ? std::string() : Decode(part.substr(eq + 1), true));
  }
  return params;
}

// Matches text against a pattern of literal text and {name} parts.
bool MatchText(std::string_view pattern, std::string_view text, TRouteCaptures& captures) {
  while (!pattern.empty()) {
    if (pattern.front() != '{') {
      if (text.empty() || text.front() != pattern.front()) return false;
      pattern.remove_prefix(1);
      text.remove_prefix(1);
      continue;
    }
    const size_t close = pattern.find('}');
    const std::string name(pattern.substr(1, close - 1));
    pattern.remove_prefix(close + 1);
    // A capture stops at the first occurrence of the next literal character, with no backtracking,
    // and a closing {name} takes all the rest, slashes included. With "{y}.jpg", the text "2.jpg"
    // gives y = "2" and leaves ".jpg" to be matched literally.
    const size_t end = pattern.empty() ? text.size() : text.find(pattern.front());
    // An empty capture fails, and so does text lacking the character that must follow.
    if (end == 0 || end == std::string_view::npos) return false;
    captures[name] = std::string(text.substr(0, end));
    text.remove_prefix(end);
  }
  return text.empty();
}

// The pattern's query is parsed like a request's, so each of its values is itself a pattern for
// MatchText. A missing or repeated parameter fails the match.
bool MatchQuery(std::string_view pattern, const TQuery& query, TRouteCaptures& captures) {
  for (const auto& [name, value] : ParseQuery(pattern)) {
    if (query.count(name) != 1) return false;
    if (!MatchText(value, query.find(name)->second, captures)) return false;
  }
  return true;
}

}  // namespace

TTileAnswer TextAnswer(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::make_shared<const std::string>(std::move(text))};
}

// Order matters, since AnswerTarget takes the first match. The static local is built once, on
// first use, even when several threads arrive together.
const std::vector<TTileRoute>& TileRoutes() {
  static const std::vector<TTileRoute> routes = {
      {std::string(kTileKeyPathPrefix) + "{key}", "JPEG tile of a quadtree key (\"t\" then q, r, s, t)",
       AnswerKey},
      {"/tiles/{z}/{x}/{y}.jpg", "JPEG tile at zoom z (0 = the whole world), y from the north",
       AnswerZxy<TTileFormat::Jpeg>},
      {"/tiles/{z}/{x}/{y}.png", "the same tile as an 8-bit RGB PNG", AnswerZxy<TTileFormat::Png>},
  };
  return routes;
}

TTileAnswer AnswerTarget(TTileService& service, std::string_view target) {
  if (target.size() > kMaxTargetLength) return TextAnswer(414, "URI too long\n");
  // The split comes before decoding, so an escaped "%3F" remains part of the path.
  const size_t mark = target.find('?');
  const std::string path = Decode(target.substr(0, mark), false);
  const TQuery query =
      ParseQuery(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
  const TTileRoute* pathOnly = nullptr;
  for (const TTileRoute& route : TileRoutes()) {
    const std::string_view pattern = route.Pattern;
    const size_t patternMark = pattern.find('?');
    // Fresh for each route, because a failed match may leave some captures behind.
    TRouteCaptures captures;
    if (!MatchText(pattern.substr(0, patternMark), path, captures)) continue;
    if (patternMark != std::string_view::npos &&
        !MatchQuery(pattern.substr(patternMark + 1), query, captures)) {
      // Remembers the first route whose path fitted but whose query did not, so that the 404 can
      // name the query it wants if no later route matches.
      if (!pathOnly) pathOnly = &route;
      continue;
    }
    return route.Handler(service, captures);
  }
  if (pathOnly) {
    const std::string_view pattern = pathOnly->Pattern;
    return TextAnswer(
        404, "Not found: the query must be " + std::string(pattern.substr(pattern.find('?') + 1)) + "\n");
  }
  return TextAnswer(404, "Not found: no such path\n");
}

// Each route takes two lines, its pattern and then its description indented further, in matching
// order.
std::string RoutesHelp() {
  std::string text;
  for (const TTileRoute& route : TileRoutes())
    text += "  " + route.Pattern + "\n      " + route.Description + "\n";
  return text;
}

}  // namespace tileserver
