#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tileserver/AnswerCache.h"

namespace tileserver {

class TTileService;

// What the server sends for one request target.
struct TTileAnswer {
  int Status = 404;
  std::string ContentType;
  TAnswerCache::TValue Body;
};

// Text taken from a target by the {name} parts of a route pattern.
using TRouteCaptures = std::map<std::string, std::string, std::less<>>;

// One route the server answers: a target pattern, the words --help shows for
// it, and the handler. A pattern is a path and, optionally, a query; {name}
// takes the text up to the next literal character. The query's parameters may
// come in any order, each exactly once, and others are ignored.
struct TTileRoute {
  std::string Pattern;
  std::string Description;
  TTileAnswer (*Handler)(TTileService& service, const TRouteCaptures& captures);
};

// Every route, declared once.
const std::vector<TTileRoute>& TileRoutes();

// Longest request target answered; a longer one gets 414.
inline constexpr size_t kMaxTargetLength = 8192;

// The answer to a GET of target (as sent: path and query, percent-encoded):
// the first route that matches, 404 with a short text when none does, 414 for
// an over-long target.
TTileAnswer AnswerTarget(TTileService& service, std::string_view target);

// A text answer with "text/plain; charset=utf-8".
TTileAnswer TextAnswer(int status, std::string text);

// The routes as --help lists them, one "  PATTERN  DESCRIPTION" line each.
std::string RoutesHelp();

}  // namespace tileserver
