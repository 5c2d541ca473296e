// The freshness of an answer from any headers, and HTTP dates from any text.
// ParseFreshness must give a max-age within its cap, validators that can go
// back into a request header, and a FreshAt that answers at any time; a date
// ParseHttpDate accepts must come back the same when written out again.
// Anything else (a crash, a sanitizer report on overflow) is a fault.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "cache/Freshness.h"

using namespace satview;

namespace {

using namespace std::chrono;

// IMF-fixdate of t, or "" outside the four-digit years.
std::string ImfFixdate(TCacheTime t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return {};
  const int64_t seconds = (t - day).count();
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday(day).c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1], year,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return text;
}

void CheckDate(std::string_view text) {
  const std::optional<TCacheTime> t = ParseHttpDate(text);
  if (!t) return;
  const std::string again = ImfFixdate(*t);
  if (again.empty()) return;
  const std::optional<TCacheTime> back = ParseHttpDate(again);
  if (!back || *back != *t) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first four bytes: when the answer arrived, in seconds from 1970.
  if (size < 4) return 0;
  uint32_t arrived = 0;
  std::memcpy(&arrived, data, 4);
  const TCacheTime fetchedAt{seconds(arrived)};
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);

  // The rest: one header per line, "Name: value".
  THttpHeaders headers;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    const size_t colon = line.find(':');
    headers.emplace_back(std::string(line.substr(0, colon)), colon == std::string_view::npos
                                                                 ? std::string()
                                                                 : std::string(line.substr(colon + 1)));
    CheckDate(headers.back().second);
  }
  CheckDate(text);

  const TFreshness f = ParseFreshness(headers, fetchedAt);
  if (f.FetchedAt != fetchedAt) std::abort();
  if (f.MaxAge && *f.MaxAge < 0) std::abort();
  if (HasControlChar(f.ETag) || HasControlChar(f.LastModified)) std::abort();
  if (!f.LastModified.empty() && !ParseHttpDate(f.LastModified)) std::abort();
  for (const TCacheTime now : {fetchedAt, fetchedAt - seconds(1), fetchedAt + hours(24 * 365 * 100),
                               TCacheTime{seconds(0)}, TCacheTime{seconds(INT32_MAX)}})
    (void)f.FreshAt(now);
  return 0;
}
