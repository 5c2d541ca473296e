#include "cache/Freshness.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/Text.h"

namespace satview {

namespace {

using namespace std::chrono;

// A delta-seconds larger than this is read as this, as HTTP caching asks.
constexpr int64_t kMaxDeltaSeconds = int64_t{1} << 31;
// Longer validators are dropped: they would only bloat the cache and every
// conditional request, and no tile server needs them.
constexpr size_t kMaxValidatorLength = 1024;
// Without an explicit life, an answer stays fresh for a tenth of the time it
// had gone unchanged when it was fetched.
constexpr int64_t kHeuristicFraction = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at text[pos...].
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<int> MonthNumber(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (name == kMonths[i]) return static_cast<int>(i + 1);
  return std::nullopt;
}

bool IsDayName(std::string_view name, bool full) {
  static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 7> kFull = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
  const auto& names = full ? kFull : kShort;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// "HH:MM:SS" at text[pos...], as seconds into the day.
std::optional<int> TimeOfDay(std::string_view text, size_t pos) {
  if (pos + 8 > text.size() || text[pos + 2] != ':' || text[pos + 5] != ':') return std::nullopt;
  const auto h = Digits(text, pos, 2);
  const auto m = Digits(text, pos + 3, 2);
  const auto s = Digits(text, pos + 6, 2);
  // 60 seconds is a leap second, which the grammar allows.
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

std::optional<TCacheTime> Combine(int year, int month, int day, int seconds) {
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return TCacheTime(sys_days(date)) + std::chrono::seconds(seconds);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<TCacheTime> ParseImfFixdate(std::string_view t) {
  if (t.size() != 29 || t[3] != ',' || t[4] != ' ' || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' ||
      t.substr(25) != " GMT" || !IsDayName(t.substr(0, 3), false))
    return std::nullopt;
  const auto day = Digits(t, 5, 2);
  const auto month = MonthNumber(t.substr(8, 3));
  const auto year = Digits(t, 12, 4);
  const auto time = TimeOfDay(t, 17);
  if (!day || !month || !year || !time) return std::nullopt;
  return Combine(*year, *month, *day, *time);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<TCacheTime> ParseRfc850(std::string_view t) {
  const size_t comma = t.find(',');
  if (comma == std::string_view::npos || !IsDayName(t.substr(0, comma), true)) return std::nullopt;
  const std::string_view rest = t.substr(comma);
  if (rest.size() != 24 || rest[1] != ' ' || rest[4] != '-' || rest[8] != '-' || rest[11] != ' ' ||
      rest.substr(20) != " GMT")
    return std::nullopt;
  const auto day = Digits(rest, 2, 2);
  const auto month = MonthNumber(rest.substr(5, 3));
  const auto year = Digits(rest, 9, 2);
  const auto time = TimeOfDay(rest, 12);
  if (!day || !month || !year || !time) return std::nullopt;
  // Two-digit years: 70..99 are the 1900s, the rest this century, which
  // stays right for every date such a server can mean until 2070.
  return Combine(*year >= 70 ? 1900 + *year : 2000 + *year, *month, *day, *time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<TCacheTime> ParseAsctime(std::string_view t) {
  if (t.size() != 24 || t[3] != ' ' || t[7] != ' ' || t[10] != ' ' || t[19] != ' ' ||
      !IsDayName(t.substr(0, 3), false))
    return std::nullopt;
  const auto month = MonthNumber(t.substr(4, 3));
  std::optional<int> day;
  if (t[8] == ' ')
    day = Digits(t, 9, 1);
  else
    day = Digits(t, 8, 2);
  const auto time = TimeOfDay(t, 11);
  const auto year = Digits(t, 20, 4);
  if (!day || !month || !year || !time) return std::nullopt;
  return Combine(*year, *month, *day, *time);
}

struct TDirective {
  std::string_view Name;
  std::string_view Value;
  bool HasValue = false;
};

// Splits a Cache-Control list at the commas that are not inside a quoted string.
std::vector<TDirective> SplitDirectives(std::string_view list) {
  std::vector<TDirective> out;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size()) {
      const char c = list[i];
      if (quoted && c == '\\') {
        ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (quoted || c != ',') continue;
    }
    const std::string_view item = Trim(list.substr(start, i - start));
    start = i + 1;
    if (item.empty()) continue;
    TDirective d;
    const size_t eq = item.find('=');
    d.Name = Trim(item.substr(0, eq));
    if (eq != std::string_view::npos) {
      d.HasValue = true;
      d.Value = Trim(item.substr(eq + 1));
      if (d.Value.size() >= 2 && d.Value.front() == '"' && d.Value.back() == '"')
        d.Value = d.Value.substr(1, d.Value.size() - 2);
    }
    out.push_back(d);
  }
  return out;
}

// delta-seconds: one or more digits, capped; nullopt when not a number.
std::optional<int64_t> DeltaSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = std::min(value * 10 + (c - '0'), kMaxDeltaSeconds);
  }
  return value;
}

std::vector<std::string_view> Values(const THttpHeaders& headers, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : headers)
    if (EqualsNoCase(n, name)) out.push_back(Trim(v));
  return out;
}

// The single value of a validator header, or empty when absent, repeated,
// too long or unfit to be sent back in a request.
std::string Validator(const THttpHeaders& headers, std::string_view name) {
  const auto values = Values(headers, name);
  if (values.size() != 1) return {};
  const std::string_view v = values.front();
  if (v.size() > kMaxValidatorLength || HasControlChar(v)) return {};
  return std::string(v);
}

}  // namespace

int64_t TFreshness::HeuristicLife(std::chrono::seconds defaultLife) const {
  const int64_t cap = std::max<int64_t>(0, defaultLife.count());
  if (cap == 0) return 0;
  // What has not changed for long is unlikely to change soon (HTTP caching's
  // heuristic freshness); a Last-Modified after the fetch is a wrong clock
  // somewhere and tells nothing.
  const auto modified = ParseHttpDate(LastModified);
  int64_t unchanged = 0;
  if (!modified || *modified > FetchedAt ||
      __builtin_sub_overflow(FetchedAt.time_since_epoch().count(), modified->time_since_epoch().count(),
                             &unchanged))
    return cap;
  return std::min(cap, unchanged / kHeuristicFraction);
}

bool TFreshness::FreshAt(TCacheTime now, std::chrono::seconds defaultLife) const {
  // A clock set back since the fetch counts as no time gone by. A fetch
  // time read from a damaged cache row may lie so far back that the
  // difference overflows: such a tile is as old as can be.
  int64_t age = 0;
  if (__builtin_sub_overflow(now.time_since_epoch().count(), FetchedAt.time_since_epoch().count(), &age))
    age = now >= FetchedAt ? INT64_MAX : 0;
  age = std::max<int64_t>(age, 0);
  if (MaxAge) return age < *MaxAge;
  if (Expires) return now < *Expires;
  return age < HeuristicLife(defaultLife);
}

std::optional<TCacheTime> ParseHttpDate(std::string_view text) {
  text = Trim(text);
  if (auto t = ParseImfFixdate(text)) return t;
  if (auto t = ParseRfc850(text)) return t;
  return ParseAsctime(text);
}

TFreshness ParseFreshness(const THttpHeaders& headers, TCacheTime fetchedAt) {
  TFreshness f;
  f.FetchedAt = fetchedAt;

  bool noCache = false;
  bool maxAgeInvalid = false;
  int maxAgeCount = 0;
  const auto cacheControl = Values(headers, "Cache-Control");
  for (std::string_view list : cacheControl) {
    for (const TDirective& d : SplitDirectives(list)) {
      if (EqualsNoCase(d.Name, "no-store")) {
        f.NoStore = true;
      } else if (EqualsNoCase(d.Name, "no-cache")) {
        // Also the form naming header fields: revalidating every time is
        // what it asks for the parts that matter to a tile.
        noCache = true;
      } else if (EqualsNoCase(d.Name, "max-age")) {
        ++maxAgeCount;
        const auto seconds = d.HasValue ? DeltaSeconds(d.Value) : std::nullopt;
        if (seconds)
          f.MaxAge = *seconds;
        else
          maxAgeInvalid = true;
      }
    }
  }
  if (cacheControl.empty()) {
    for (std::string_view v : Values(headers, "Pragma"))
      for (const TDirective& d : SplitDirectives(v))
        if (EqualsNoCase(d.Name, "no-cache")) noCache = true;
  }

  const auto expires = Values(headers, "Expires");
  if (!expires.empty()) {
    const auto at = expires.size() == 1 ? ParseHttpDate(expires.front()) : std::nullopt;
    if (!at) {
      // "0", "-1" and other invalid dates mean "already expired".
      f.Expires = fetchedAt;
    } else {
      // Expires is on the server's clock; Date tells how far that is from ours.
      const auto dates = Values(headers, "Date");
      const auto date = dates.size() == 1 ? ParseHttpDate(dates.front()) : std::nullopt;
      f.Expires = date ? fetchedAt + (*at - *date) : *at;
    }
  }

  if (noCache || maxAgeInvalid || maxAgeCount > 1) f.MaxAge = 0;

  f.ETag = Validator(headers, "ETag");
  f.LastModified = Validator(headers, "Last-Modified");
  // If-Modified-Since with anything but a date is ignored by servers anyway.
  if (!f.LastModified.empty() && !ParseHttpDate(f.LastModified)) f.LastModified.clear();
  return f;
}

}  // namespace satview
