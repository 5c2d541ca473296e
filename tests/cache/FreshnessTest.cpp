/*
 * Checks, with tables of cases, how HTTP dates and caching headers turn into the decision whether
 * a cached response is still fresh. Header lists go through ParseFreshness with a fixed fetch
 * time, and the TFreshness that comes back is asked through FreshAt at moments on both sides of
 * the expected limit; ParseHttpDate is also tested on its own. Two tests fill in a TFreshness by
 * hand to set fetch time and clock directly. No test reads the real clock or shares state with
 * another, so neither the hour nor the order of the runs matters.
 */
#include "cache/Freshness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace satview;

namespace {

using std::chrono::seconds;

// The extreme values used further down, INT64_MIN and INT64_MAX, fit only because the clock type
// counts whole seconds; a finer tick would overflow in the conversion.
TCacheTime At(int64_t unixSeconds) { return TCacheTime(seconds(unixSeconds)); }

TEST(ParseHttpDateTest, AcceptsTheThreeFormsAndRejectsNearMisses) {
  struct Case {
    const char* name;
    const char* text;
    // Seconds since 1970 in UTC; nullopt means the text must be refused. Zero is a valid result,
    // as the epoch row shows, so it can't stand for failure.
    std::optional<int64_t> expected;
  };
  // The leap second row takes 06 Nov back to midnight (784111777 - 31777 = 784080000) and adds a
  // day: 23:59:60 is accepted and equals 00:00:00 of the next day, while second 61 is refused.
  // Two-digit years turn over between 69 (2069) and 70 (1970). The asctime form needs a one-digit
  // day padded with a second blank, so the same text with one blank fails.
  const Case cases[] = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"asctime, one-digit day", "Sun Nov  6 08:49:37 1994", 784111777},
      {"asctime, two-digit day", "Wed Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
      {"blanks around", "  Sun, 06 Nov 1994 08:49:37 GMT \t", 784111777},
      {"leap day", "Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"leap second", "Sun, 06 Nov 1994 23:59:60 GMT", 784111777 - (8 * 3600 + 49 * 60 + 37) + 86400},
      {"RFC 850 year 69 is 2069", "Wednesday, 06-Nov-69 08:49:37 GMT", 3150953377},
      {"RFC 850 year 70 is 1970", "Friday, 06-Nov-70 08:49:37 GMT", 26729377},
      {"epoch", "Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"empty", "", std::nullopt},
      {"zero, as servers send for expired", "0", std::nullopt},
      {"minus one", "-1", std::nullopt},
      {"29 February of a common year", "Tue, 29 Feb 2023 10:00:00 GMT", std::nullopt},
      {"31 April", "Thu, 31 Apr 2020 10:00:00 GMT", std::nullopt},
      {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"minute 60", "Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"second 61", "Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"zone other than GMT", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"lower-case month", "Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"unknown day name", "Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"one-digit day in IMF-fixdate", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"day 00", "Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"sign in a number", "Sun, +6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"trailing garbage", "Sun, 06 Nov 1994 08:49:37 GMTX", std::nullopt},
      {"RFC 850 short day name", "Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"asctime without padding", "Sun Nov 6 08:49:37 1994", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseHttpDate(c.text);
    // ASSERT rather than EXPECT, because the comparison below reads the expected value: a date
    // wrongly accepted would otherwise dereference an empty optional. A failure here ends the
    // whole test, so later rows are not run.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->time_since_epoch().count(), *c.expected);
    }
  }
}

// Fresh up to and including `freshUntil` seconds after the fetch, stale from
// the next second on; nullopt: stale at once.
TEST(ParseFreshnessTest, FreshnessLifetimeFromHeaders) {
  const int64_t t0 = 1797397200;  // Wed, 16 Dec 2026 05:00:00 GMT
  struct Case {
    const char* name;
    // The rows that repeat a header name depend on this container keeping both entries; one that
    // merged them would hide the duplicate from the parser.
    THttpHeaders headers;
    // One less than the lifetime, since a response is fresh while its age is below it: max-age=60
    // gives 59, and max-age=1 gives 0, fresh in the second of the fetch alone.
    std::optional<int64_t> freshUntil;
    // Independent of freshness: a response with both max-age=60 and no-store is expected to be
    // fresh until 59 and still carry the flag.
    bool noStore = false;
  };
  // With a Date header the lifetime is Expires minus Date, so a server 100 s behind still gives
  // 04:59:20 - 04:58:20 = 60 s, though its Expires lies before t0. Without Date the fetch time
  // takes its place: 05:00:10 - 05:00:00 = 10 s. A max-age too large for 64 bits is cut to 2^31 s
  // instead of being refused. Repeated max-age or Expires makes the response stale even if the
  // values agree. Splitting at the quoted comma would turn up a second max-age and fail that row
  // in the same way.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"max-age", {{"Cache-Control", "max-age=60"}}, 59},
      {"max-age among others", {{"Cache-Control", "public, max-age=60, immutable"}}, 59},
      {"names without regard to case", {{"cache-control", "MAX-AGE=60"}}, 59},
      {"quoted value", {{"Cache-Control", "max-age=\"60\""}}, 59},
      {"blanks around the equals sign", {{"Cache-Control", "max-age = 60"}}, 59},
      {"split over two headers", {{"Cache-Control", "public"}, {"Cache-Control", "max-age=30"}}, 29},
      {"max-age=0", {{"Cache-Control", "max-age=0"}}, std::nullopt},
      {"max-age=1", {{"Cache-Control", "max-age=1"}}, 0},
      {"max-age twice", {{"Cache-Control", "max-age=60, max-age=120"}}, std::nullopt},
      {"max-age in two headers",
       {{"Cache-Control", "max-age=60"}, {"Cache-Control", "max-age=60"}},
       std::nullopt},
      {"negative max-age", {{"Cache-Control", "max-age=-1"}}, std::nullopt},
      {"max-age not a number", {{"Cache-Control", "max-age=abc"}}, std::nullopt},
      {"max-age without value", {{"Cache-Control", "max-age"}}, std::nullopt},
      {"max-age empty", {{"Cache-Control", "max-age="}}, std::nullopt},
      {"max-age with a fraction", {{"Cache-Control", "max-age=1.5"}}, std::nullopt},
      {"max-age beyond 64 bits",
       {{"Cache-Control", "max-age=99999999999999999999999"}},
       (int64_t{1} << 31) - 1},
      {"s-maxage is for shared caches", {{"Cache-Control", "s-maxage=60"}}, std::nullopt},
      {"no-cache wins over max-age", {{"Cache-Control", "max-age=60, no-cache"}}, std::nullopt},
      {"no-cache naming fields, with a comma inside the quotes",
       {{"Cache-Control", "no-cache=\"Set-Cookie, max-age=60\", private"}},
       std::nullopt},
      {"a quoted comma does not split a directive",
       {{"Cache-Control", "ext=\"a,max-age=5\", max-age=60"}},
       59},
      {"no-store", {{"Cache-Control", "no-store"}}, std::nullopt, true},
      {"no-store with max-age", {{"Cache-Control", "max-age=60, NO-STORE"}}, 59, true},
      {"Expires, same clocks",
       {{"Date", "Wed, 16 Dec 2026 05:00:00 GMT"}, {"Expires", "Wed, 16 Dec 2026 05:01:00 GMT"}},
       59},
      {"Expires, server clock 100 s behind",
       {{"Date", "Wed, 16 Dec 2026 04:58:20 GMT"}, {"Expires", "Wed, 16 Dec 2026 04:59:20 GMT"}},
       59},
      {"Expires without Date is taken as is", {{"Expires", "Wed, 16 Dec 2026 05:00:10 GMT"}}, 9},
      {"Expires in the past", {{"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, std::nullopt},
      {"Expires: 0", {{"Expires", "0"}}, std::nullopt},
      {"Expires twice",
       {{"Expires", "Wed, 16 Dec 2026 05:01:00 GMT"}, {"Expires", "Wed, 16 Dec 2026 05:01:00 GMT"}},
       std::nullopt},
      {"max-age wins over Expires",
       {{"Cache-Control", "max-age=10"}, {"Expires", "Wed, 16 Dec 2026 06:00:00 GMT"}},
       9},
      {"max-age wins over an invalid Expires", {{"Cache-Control", "max-age=10"}, {"Expires", "0"}}, 9},
      {"Pragma: no-cache without Cache-Control",
       {{"Pragma", "no-cache"}, {"Expires", "Wed, 16 Dec 2026 06:00:00 GMT"}},
       std::nullopt},
      {"Pragma is ignored beside Cache-Control",
       {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=60"}},
       59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFreshness f = ParseFreshness(c.headers, At(t0));
    EXPECT_EQ(f.FetchedAt, At(t0));
    EXPECT_EQ(f.NoStore, c.noStore);
    if (c.freshUntil) {
      // Called without a default life, so the row with no headers at all has to be stale even at
      // the moment of the fetch.
      EXPECT_TRUE(f.FreshAt(At(t0)));
      EXPECT_TRUE(f.FreshAt(At(t0 + *c.freshUntil)));
      EXPECT_FALSE(f.FreshAt(At(t0 + *c.freshUntil + 1)));
    } else {
      EXPECT_FALSE(f.FreshAt(At(t0)));
    }
  }
}

// Validators are kept as text, to be returned to the server as it wrote them: outer blanks go, but
// quotes, the W/ prefix and the old date form stay. A carriage return or line feed inside would
// end the header line in the later request, so such a value is dropped whole, not cleaned up.
TEST(ParseFreshnessTest, ValidatorsAreKeptOnlyWhenSafeToSendBack) {
  const TCacheTime t0 = At(1797397200);
  struct Case {
    const char* name;
    THttpHeaders headers;
    std::string etag;
    std::string lastModified;
  };
  // The NUL row passes the length 5 explicitly, since a string built from the bare literal would
  // stop at the NUL and test an unclosed quote instead. The length limit includes 1024 bytes; one
  // more drops the ETag rather than cutting it, as a shortened one would no longer match. Two
  // ETags leave none, as there is no telling which applies.
  const Case cases[] = {
      {"both",
       {{"ETag", "\"abc\""}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
       "\"abc\"",
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"weak ETag, lower-case names",
       {{"etag", " W/\"v1\" "}, {"last-modified", "Sunday, 06-Nov-94 08:49:37 GMT"}},
       "W/\"v1\"",
       "Sunday, 06-Nov-94 08:49:37 GMT"},
      {"none", {{"Cache-Control", "max-age=5"}}, "", ""},
      {"carriage return inside", {{"ETag", "\"a\rX-Injected: 1\""}}, "", ""},
      {"line feed inside", {{"ETag", "\"a\nb\""}}, "", ""},
      {"NUL inside", {{"ETag", std::string("\"a\0b\"", 5)}}, "", ""},
      {"two ETags", {{"ETag", "\"a\""}, {"ETag", "\"b\""}}, "", ""},
      {"ETag of 1024 bytes", {{"ETag", std::string(1024, 'e')}}, std::string(1024, 'e'), ""},
      {"ETag of 1025 bytes", {{"ETag", std::string(1025, 'e')}}, "", ""},
      {"Last-Modified that is no date", {{"Last-Modified", "yesterday"}}, "", ""},
      {"Last-Modified with a control character",
       {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT\x7f"}},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFreshness f = ParseFreshness(c.headers, t0);
    EXPECT_EQ(f.ETag, c.etag);
    EXPECT_EQ(f.LastModified, c.lastModified);
  }
}

TEST(FreshnessTest, ClockSetBackCountsAsNoTimeGoneBy) {
  TFreshness f;
  f.FetchedAt = At(1000);
  f.MaxAge = 60;
  // The clock reads a day before the fetch; the negative age counts as 0, which is below 60. The
  // next two lines check the ordinary limit: age 59 is fresh, age 60 is stale.
  EXPECT_TRUE(f.FreshAt(At(1000 - 86400)));
  EXPECT_TRUE(f.FreshAt(At(1059)));
  EXPECT_FALSE(f.FreshAt(At(1060)));
}

// Without an explicit life, the response lives for a tenth of its age since Last-Modified, at most
// the default life; with no usable Last-Modified, the default itself applies. The default is
// handed to FreshAt and not to the parser, so one parsed result can be judged under different
// defaults.
TEST(FreshnessTest, WithoutAnExplicitLifeTheDefaultAndLastModifiedDecide) {
  const TCacheTime t0 = At(1797397200);  // Wed, 16 Dec 2026 05:00:00 GMT
  constexpr int64_t kDay = 86400;
  const seconds week(7 * kDay);
  struct Case {
    const char* name;
    THttpHeaders headers;
    // Serves as fallback and as upper limit, so 0 makes a response without an explicit life stale
    // at once, whatever its Last-Modified says.
    seconds defaultLife;
    std::optional<int64_t> freshUntil;  // the last second still fresh; nullopt: stale at once
  };
  // Ten days unchanged give 1 day, and 365 days would give 36.5 but are capped at 7. Nine seconds
  // give 0 in whole seconds, hence stale at once. A Last-Modified after the fetch says nothing
  // about age and falls back to the default. Expires: 0 is no date, yet still counts as an
  // explicit statement and keeps the default from applying.
  const Case cases[] = {
      {"nothing said: the default life", {}, week, 7 * kDay - 1},
      {"nothing said, default 0: revalidated every time", {}, seconds(0), std::nullopt},
      {"only an ETag: the default life", {{"ETag", "\"v1\""}}, week, 7 * kDay - 1},
      {"modified 10 days ago: a tenth of that",
       {{"Last-Modified", "Sun, 06 Dec 2026 05:00:00 GMT"}},
       week,
       kDay - 1},
      {"modified a year ago: capped at the default life",
       {{"Last-Modified", "Tue, 16 Dec 2025 05:00:00 GMT"}},
       week,
       7 * kDay - 1},
      {"modified 9 seconds ago: stale at once",
       {{"Last-Modified", "Wed, 16 Dec 2026 04:59:51 GMT"}},
       week,
       std::nullopt},
      {"modified in the future: the default life",
       {{"Last-Modified", "Thu, 17 Dec 2026 05:00:00 GMT"}},
       week,
       7 * kDay - 1},
      {"Last-Modified, default 0: revalidated every time",
       {{"Last-Modified", "Tue, 16 Dec 2025 05:00:00 GMT"}},
       seconds(0),
       std::nullopt},
      {"max-age wins over the default", {{"Cache-Control", "max-age=60"}}, week, 59},
      {"max-age=0 wins over the default", {{"Cache-Control", "max-age=0"}}, week, std::nullopt},
      {"no-cache wins over the default", {{"Cache-Control", "no-cache"}}, week, std::nullopt},
      {"Pragma: no-cache wins over the default", {{"Pragma", "no-cache"}}, week, std::nullopt},
      {"Expires wins over Last-Modified",
       {{"Expires", "Wed, 16 Dec 2026 05:01:00 GMT"}, {"Last-Modified", "Tue, 16 Dec 2025 05:00:00 GMT"}},
       week,
       59},
      {"an Expires in the past wins over the default", {{"Expires", "0"}}, week, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFreshness f = ParseFreshness(c.headers, t0);
    if (c.freshUntil) {
      EXPECT_TRUE(f.FreshAt(t0, c.defaultLife));
      EXPECT_TRUE(f.FreshAt(t0 + seconds(*c.freshUntil), c.defaultLife));
      EXPECT_FALSE(f.FreshAt(t0 + seconds(*c.freshUntil + 1), c.defaultLife));
    } else {
      EXPECT_FALSE(f.FreshAt(t0, c.defaultLife));
    }
  }
}

// A fetch time read back from a damaged cache row may be anything: one so
// far back that now minus it overflows is as old as can be, never fresh.
TEST(FreshnessTest, FetchTimesAtTheEdgesOfTheClock) {
  struct TCase {
    const char* name;
    int64_t fetchedAt;
    int64_t maxAge;
    int64_t now;
    bool fresh;
  };
  // 0 - INT64_MIN is 2^63, one more than INT64_MAX, and 1 - (INT64_MIN + 1) gives the same.
  // Wrapped round, the age would turn negative, pass for a clock set back and count as fresh, so
  // the overflow has to be told apart from a truly negative age. The rows with INT64_MAX as fetch
  // time or INT64_MIN as now do not overflow and are such negative ages. With max-age 0 even age 0
  // is stale, as the age must be below the limit.
  const TCase cases[] = {
      {"fetched at the earliest time", INT64_MIN, INT64_MAX, 1765000000, false},
      {"fetched at the earliest time, now 0", INT64_MIN, INT64_MAX, 0, false},
      {"fetched one second after the earliest time", INT64_MIN + 1, INT64_MAX, 1, false},
      {"fetched at the latest time: the clock went back", INT64_MAX, 60, 1765000000, true},
      {"now at the earliest time", 0, 60, INT64_MIN, true},
      {"max-age 0", 1000, 0, 1000, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFreshness f;
    f.FetchedAt = At(c.fetchedAt);
    // The overflow rows use the largest possible max-age, so a stale result there can't come from
    // a short lifetime.
    f.MaxAge = c.maxAge;
    EXPECT_EQ(f.FreshAt(At(c.now)), c.fresh);
  }
}

}  // namespace
