#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace satview {

// Whole seconds since the Unix epoch, UTC: what HTTP dates and max-age count in.
using TCacheTime = std::chrono::sys_seconds;

// How long a tile answer may be used without asking the server again, and what
// to ask with once it may not.
struct TFreshness {
  TCacheTime FetchedAt{};
  // Seconds of life from FetchedAt (Cache-Control: max-age); wins over Expires.
  std::optional<int64_t> MaxAge;
  // The moment it goes stale on this machine's clock (Expires, shifted by how
  // far the server's Date was from FetchedAt).
  std::optional<TCacheTime> Expires;
  std::string ETag;          // sent back as If-None-Match
  std::string LastModified;  // sent back as If-Modified-Since
  // Cache-Control: no-store: the answer must not be written to disk at all.
  bool NoStore = false;

  // Usable without a request at `now`. Without max-age or Expires, never.
  bool FreshAt(TCacheTime now) const;
  friend bool operator==(const TFreshness&, const TFreshness&) = default;
};

using THttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Reads Cache-Control (max-age, no-cache, no-store), Pragma: no-cache, Expires,
// Date, ETag and Last-Modified from an answer received at fetchedAt. Header
// names are matched without regard to case; repeated headers are read as one
// list. Invalid or conflicting freshness makes the answer stale (never fresh
// longer than the server said); validators holding control characters are
// dropped, since they would be sent back in a request header.
TFreshness ParseFreshness(const THttpHeaders& headers, TCacheTime fetchedAt);

// An HTTP-date in any of the three forms a recipient must accept: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form ("Sunday,
// 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
std::optional<TCacheTime> ParseHttpDate(std::string_view text);

}  // namespace satview
