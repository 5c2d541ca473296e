/*
 * Feeds canned HTTP answers from memory to the client and to the bare response reader, and checks
 * what comes out against tables of expected results. The bytes pass through ScheduledSource, which
 * decides how many arrive per read, so one answer can come whole, byte by byte or cut in two.
 * ReadAnswer and Judge run the answer through TIdHTTP, while Parse drives THttpResponseReader
 * directly. These helpers catch the HTTP errors and return a plain struct, which the tests compare
 * with == and print with << on a mismatch. Each run builds its own source, stream and client or
 * reader, so no state passes from one row to the next.
 */
#include "platform/HttpResponseReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Errors.h"
#include "platform/HttpClient.h"
#include "platform/MemoryStream.h"

using namespace satview;

namespace {

// Hands out a fixed answer in reads whose sizes follow a schedule (the last
// size repeats); 0 once everything has been read, as a closed socket does.
class ScheduledSource : public THttpByteSource {
 public:
  // An empty schedule means no cap other than the caller's buffer. {1} gives one byte per read,
  // and {7, 100} gives seven bytes and then up to a hundred at a time.
  ScheduledSource(std::string data, std::vector<size_t> sizes)
      : data_(std::move(data)), sizes_(std::move(sizes)) {}

  // Returns the smallest of the scheduled size, the room in the buffer and the bytes left, so a
  // read may be shorter than scheduled but never runs past either end.
  size_t ReadSome(uint8_t* buffer, size_t capacity) override {
    // Checked before anything else: 0 is the sign of a closed connection, and empty data therefore
    // looks like a peer that closed without sending a byte.
    if (pos_ == data_.size()) return 0;
    // Past the end of the schedule the index stays at the last entry. With {3, 50} the first read
    // uses 3 and all later ones use 50.
    size_t n = sizes_.empty() ? data_.size() : sizes_[std::min(read_, sizes_.size() - 1)];
    ++read_;
    // A scheduled 0 is raised to 1, because returning 0 while data remains would look like a close
    // in the middle of the answer.
    n = std::min({n == 0 ? size_t{1} : n, capacity, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::vector<size_t> sizes_;
  size_t pos_ = 0;
  // Counts calls, not bytes. It moves on even when the buffer was smaller than the scheduled size,
  // so what was left out of that read falls under the next entry.
  size_t read_ = 0;
};

// The order matters: the printing of Outcome uses the value as an index into its table of words. A
// new enumerator needs a word at the same place there, or the index runs off the table.
enum class Fails { No, Http, Status };

struct Outcome {
  // The code as the client reports it after the run. The rows expect -1 when no status line was
  // completed or when its second word is not a usable number.
  int code;
  // What reached the caller's stream, filled in for failed runs too: a chunked answer cut short
  // has a body here as well as an error.
  std::string body;
  Fails fails;
  // Tells a body the client refused to keep from one that was merely empty. A 404 row expects
  // true, a 204 row expects false, and both have an empty body.
  bool discarded;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// GoogleTest finds this by the argument's type and uses it in failure messages. Without it a
// mismatch would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  const char* fails[] = {"ok", "EHttpError", "EHttpProtocolError"};
  return os << "{code " << o.code << ", body \"" << o.body << "\", " << fails[static_cast<int>(o.fails)]
            << (o.discarded ? ", discarded}" : "}");
}

// The answer as the client takes it: the reader parses, the client keeps a
// 2xx body without a Location and raises EHttpProtocolError for the rest.
Outcome ReadAnswer(const std::string& answer, std::vector<size_t> sizes, THttpLimits limits = {}) {
  ScheduledSource source(answer, std::move(sizes));
  // No connection is made: the client is given the source directly, so the tests cover its
  // handling of the answer and nothing of the network.
  TIdHTTP http;
  http.Limits = limits;
  TMemoryStream body;
  Fails fails = Fails::No;
  try {
    http.ReadAnswer(source, body);
  } catch (const EHttpProtocolError& e) {
    // This handler stands ahead of the one for EHttpError because handlers are tried in order and
    // the first match wins. A refused status has to be told apart from a broken transfer or a
    // limit.
    fails = Fails::Status;
    // The error carries the same code that the client reports, also when that code is -1.
    EXPECT_EQ(e.ErrorCode(), http.ResponseCode());
  } catch (const EHttpError&) {
    fails = Fails::Http;
  }
  // Read after the handlers on purpose: code, body and the discarded flag are part of the expected
  // result whether or not the call threw.
  return {http.ResponseCode(), std::string(reinterpret_cast<const char*>(body.Memory()), body.Size()), fails,
          http.BodyDiscarded()};
}

// Every answer is read whole, one byte per read, and split in two at every
// position: the outcome must not depend on how the bytes arrive.
void ExpectSameOutcomeForEverySplit(const std::string& answer, const Outcome& expected,
                                    THttpLimits limits = {}) {
  EXPECT_EQ(ReadAnswer(answer, {}, limits), expected) << "whole";
  EXPECT_EQ(ReadAnswer(answer, {1}, limits), expected) << "one byte per read";
  // Starts at 1 and stops before the full length, so both parts hold at least one byte. A
  // four-byte answer is cut as 1+3, 2+2 and 3+1, and an empty one skips the loop. The second size
  // is the full length, which the source trims to what is left.
  for (size_t split = 1; split < answer.size(); ++split) {
    const Outcome got = ReadAnswer(answer, {split, answer.size()}, limits);
    if (got != expected) {
      ADD_FAILURE() << "split at " << split << ": got " << got << ", expected " << expected;
      // Stops at the first bad position, since one parsing mistake often shows at many
      // neighbouring splits and would bury the message that matters.
      return;
    }
  }
}

// Short names that keep the table rows readable. kHttp stands for an EHttpError that is not about
// the status, kStatus for an EHttpProtocolError.
constexpr Fails kOk = Fails::No;
constexpr Fails kHttp = Fails::Http;
constexpr Fails kStatus = Fails::Status;

struct AnswerRow {
  const char* name;
  std::string answer;
  Outcome expected;
};

// The expected code shows how far parsing got. A close inside the status line leaves -1, while a
// close inside a later header line already has 200, and both fail with kHttp. A close short of
// Content-Length is no error here, but a close inside a chunk is, although both keep the bytes
// that came.
TEST(HttpAnswer, AnswersGiveTheSameOutcomeHoweverTheyArrive) {
  // Some numbers are chosen to catch a particular slip. The chunk size 10000000000000005 is 2^64 +
  // 5 in hex: if it wrapped it would become 5, fit "hello" exactly and pass. 67108865 and hex
  // 4000001 are the same number, 64 MiB plus one byte. With both framings present, length 4 takes
  // the raw bytes "2\r\na", chunk size line included.
  const AnswerRow rows[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {200, "hello", kOk, false}},
      {"content length shorter than the data",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello",
       {200, "hel", kOk, false}},
      {"close before content length is reached",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
       {200, "hello", kOk, false}},
      {"no length: body up to the close",
       "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello world",
       {200, "hello world", kOk, false}},
      {"content length 0 ignores what follows",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nhello",
       {200, "", kOk, false}},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\nhello", {204, "", kOk, false}},
      {"other 2xx is a success",
       "HTTP/1.1 203 Whatever\r\nContent-Length: 2\r\n\r\nok",
       {203, "ok", kOk, false}},
      {"header names in any case",
       "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:   2  \r\n\r\nokay",
       {200, "ok", kOk, false}},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nokay", {200, "ok", kOk, false}},
      {"empty body, no length", "HTTP/1.1 200 OK\r\n\r\n", {200, "", kOk, false}},

      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\njunk",
       {200, "hello world", kOk, false}},
      {"chunked: upper-case hex, extension, case of the coding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, "
       "Chunked\r\n\r\nA;name=value\r\n0123456789\r\n0;last\r\n\r\n",
       {200, "0123456789", kOk, false}},
      {"chunked: size ends at the first blank",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3 ignored\r\nabc\r\n0\r\n\r\n",
       {200, "abc", kOk, false}},
      {"chunked: trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-Trailer: 1\r\n\r\n",
       {200, "ab", kOk, false}},
      {"chunked: close after the last chunk, before the final line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n",
       {200, "ab", kOk, false}},
      {"content length wins over chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n2\r\nab\r\n",
       {200, "2\r\na", kOk, false}},
      {"chunked: close inside a chunk keeps what arrived",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nA\r\n world",
       {200, "hello world", kHttp, false}},
      {"chunked: close before the next size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       {200, "hello", kHttp, false}},
      {"chunked: size not hex",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       {200, "", kHttp, false}},
      {"chunked: empty size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n",
       {200, "", kHttp, false}},
      {"chunked: size that would wrap 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000005\r\nhello\r\n0\r\n\r\n",
       {200, "", kHttp, false}},
      {"chunked: data longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n",
       {200, "hel", kHttp, false}},

      {"interim 100 skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {200, "ok", kOk, false}},
      {"two interim 100 with headers",
       "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 "
       "OK\r\nContent-Length: 2\r\n\r\nok",
       {200, "ok", kOk, false}},
      {"interim 100 headers do not frame the final answer",
       "HTTP/1.1 100 Continue\r\nContent-Length: 1\r\n\r\nHTTP/1.1 200 OK\r\n\r\nall of it",
       {200, "all of it", kOk, false}},
      {"close after an interim 100", "HTTP/1.1 100 Continue\r\n\r\n", {100, "", kHttp, false}},

      {"any first word", "ICY 200 OK\r\nContent-Length: 2\r\n\r\nok", {200, "ok", kOk, false}},
      {"empty first word", " 200\r\nContent-Length: 2\r\n\r\nok", {200, "ok", kOk, false}},
      {"no reason phrase", "HTTP/1.0 200\r\nContent-Length: 2\r\n\r\nok", {200, "ok", kOk, false}},
      {"several blanks between words",
       "HTTP/1.1   200   OK\r\nContent-Length: 2\r\n\r\nok",
       {200, "ok", kOk, false}},
      {"no second word", "HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", {-1, "", kStatus, true}},
      {"second word not a number", "HTTP/1.1 OK 200\r\nContent-Length: 2\r\n\r\nok", {-1, "", kStatus, true}},
      {"second word a number with a tail",
       "HTTP/1.1 200x OK\r\nContent-Length: 2\r\n\r\nok",
       {-1, "", kStatus, true}},
      {"code beyond int", "HTTP/1.1 99999999999 OK\r\nContent-Length: 2\r\n\r\nok", {-1, "", kStatus, true}},
      {"empty status line", "\r\nContent-Length: 2\r\n\r\nok", {-1, "", kStatus, true}},
      {"nothing at all", "", {-1, "", kHttp, false}},
      {"close inside the status line", "HTTP/1.1 200 OK", {-1, "", kHttp, false}},
      {"close inside the header", "HTTP/1.1 200 OK\r\nContent-Le", {200, "", kHttp, false}},

      {"404 body thrown away",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
       {404, "", kStatus, true}},
      {"407 from the proxy",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\ndenied",
       {407, "", kStatus, true}},
      {"500 chunked body thrown away",
       "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfail\r\n0\r\n\r\n",
       {500, "", kStatus, true}},
      {"304 has no body and fails", "HTTP/1.1 304 Not Modified\r\n\r\n", {304, "", kStatus, true}},
      {"1xx other than 100 fails", "HTTP/1.1 101 Switching Protocols\r\n\r\n", {101, "", kStatus, true}},
      {"redirect not followed",
       "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 3\r\n\r\nabc",
       {302, "", kStatus, true}},
      {"200 with Location fails",
       "HTTP/1.1 200 OK\r\nlocation: /other\r\nContent-Length: 4\r\n\r\nbody",
       {200, "", kStatus, true}},
      {"200 with empty Location fails", "HTTP/1.1 200 OK\r\nLocation:\r\n\r\nbody", {200, "", kStatus, true}},

      {"content length not a number",
       "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello",
       {200, "", kHttp, false}},
      {"negative content length",
       "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello",
       {200, "", kHttp, false}},
      {"conflicting content lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nhello",
       {200, "", kHttp, false}},
      {"repeated equal content lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhello",
       {200, "he", kOk, false}},
      {"content length beyond the body limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\nhello",
       {200, "", kHttp, false}},
      {"chunk beyond the body limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\nhello",
       {200, "", kHttp, false}},
  };
  for (const AnswerRow& row : rows) {
    // Adds the row's name to any failure reported inside this scope, also those raised in the
    // helper, which does not know the row.
    SCOPED_TRACE(row.name);
    ExpectSameOutcomeForEverySplit(row.answer, row.expected);
  }
}

// Joins n copies of s; n = 0 gives an empty string.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The limits themselves, at their real values. Fed whole and one byte per read
// (a split at every position of 64 KiB lines would add nothing).
TEST(HttpAnswer, LimitsHoldAtTheirEdges) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string tail = "Content-Length: 2\r\n\r\nok";
  // The CR counts towards the line and the LF does not: 3 bytes of "X: ", the limit less 3 of
  // filler and 1 for the CR make the limit plus one. The row at the limit has one filler byte
  // less.
  const std::string header_one_past_the_limit = "X: " + std::string(kHttpMaxLineLength - 3, 'a') + "\r\n";
  // These interim answers carry no header lines of their own, so the failure can only come from
  // the answers themselves being counted. Without that, a peer could keep the client reading
  // interim answers for ever.
  const std::string endless_interim = Repeat("HTTP/1.1 100 Continue\r\n\r\n", kHttpMaxHeaderLines + 1);
  // The tail brings one header line itself, so limit - 1 repeats plus the tail are exactly at the
  // limit, and limit repeats are one over. In the trailer row the Transfer-Encoding line and the
  // trailers together make one more than the limit.
  const struct {
    const char* name;
    std::string answer;
    Outcome expected;
  } rows[] = {
      {"header line at the line limit (CR counts)",
       ok + "X: " + std::string(kHttpMaxLineLength - 4, 'a') + "\r\n" + tail,
       {200, "ok", kOk, false}},
      {"header line one past the line limit", ok + header_one_past_the_limit + tail, {200, "", kHttp, false}},
      {"status line past the line limit",
       "HTTP/1.1 200 " + std::string(kHttpMaxLineLength, 'a') + "\r\n" + tail,
       {-1, "", kHttp, false}},
      {"endless line", ok + "X: " + std::string(3 * kHttpMaxLineLength, 'a'), {200, "", kHttp, false}},
      {"header lines at the limit",
       ok + Repeat("X: 1\r\n", kHttpMaxHeaderLines - 1) + tail,
       {200, "ok", kOk, false}},
      {"header lines past the limit",
       ok + Repeat("X: 1\r\n", kHttpMaxHeaderLines) + tail,
       {200, "", kHttp, false}},
      {"interim answers count", endless_interim + ok + tail, {100, "", kHttp, false}},
      {"trailer lines count",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n" + Repeat("X: 1\r\n", kHttpMaxHeaderLines) +
           "\r\n",
       {200, "ab", kHttp, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadAnswer(row.answer, {}), row.expected) << "whole";
    EXPECT_EQ(ReadAnswer(row.answer, {1}), row.expected) << "one byte per read";
  }
}

// The body limit counts what arrives, however it is framed, including bodies
// that are thrown away. A small limit keeps the answers short.
// What the caller of the client learns from an answer: delivered whole, cut
// short by the peer (the body as far as it came), or failed, and why.
struct Verdict {
  THttpOutcome outcome;
  // Says why the answer was not complete; None goes with a complete one. It is set for CutShort as
  // well as for Failed.
  THttpFailure::TKind kind;
  std::string body;
  // The exact words are compared, so rewording a message in the client means changing the rows
  // here too. Empty for a complete answer.
  std::string reason;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  return os << "{outcome " << static_cast<int>(v.outcome) << ", kind " << static_cast<int>(v.kind)
            << ", body \"" << v.body << "\", \"" << v.reason << "\"}";
}

// Runs the client like ReadAnswer but reports its own account of the answer instead of the type of
// the error. That account says more: a close inside a Content-Length body raises nothing and a
// close inside a chunk raises EHttpError, yet both are CutShort with ClosedEarly.
Verdict Judge(const std::string& answer, std::vector<size_t> sizes, THttpLimits limits) {
  ScheduledSource source(answer, std::move(sizes));
  TIdHTTP http;
  http.Limits = limits;
  TMemoryStream body;
  try {
    http.ReadAnswer(source, body);
  } catch (const EHttpError& e) {
    // The stored reason and the thrown text must agree. A refused status has to land in this
    // handler too, so it relies on EHttpProtocolError being a kind of EHttpError.
    EXPECT_EQ(http.LastFailure().Reason, e.what());
  }
  return {http.Outcome(), http.LastFailure().Kind,
          std::string(reinterpret_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size())),
          http.LastFailure().Reason};
}

// Our own limits fail the request, before or after the status line; the
// peer's close after a 2xx status line leaves what came. Split at every byte.
TEST(HttpAnswer, OurLimitsFailWhereThePeersCloseDelivers) {
  using K = THttpFailure::TKind;
  const THttpOutcome failed = THttpOutcome::Failed;
  const THttpOutcome cut = THttpOutcome::CutShort;
  const THttpOutcome complete = THttpOutcome::Complete;
  // In order: bytes per line, header lines, body bytes. Rows that give {} instead run with the
  // default limits.
  const THttpLimits small{32, 4, 10};
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Where the limit is noticed decides what is kept. A length of 11, or a chunk of b (11), is
  // refused on its announcement and leaves no body, while the same eleven bytes sent up to the
  // close deliver ten first. For a 404, the status outranks an early close, but our own limit
  // outranks the status.
  const struct {
    const char* name;
    std::string answer;
    THttpLimits limits;
    Verdict expected;
  } rows[] = {
      {"header lines one past the limit",
       ok + Repeat("X: 1\r\n", 5) + "\r\nok",
       small,
       {failed, K::Limit, "", "too many header lines (over 4)"}},
      {"header lines at the limit",
       ok + Repeat("X: 1\r\n", 4) + "\r\nok",
       small,
       {complete, K::None, "ok", ""}},
      {"header line one past the line limit",
       ok + "X: " + std::string(30, 'a') + "\r\n\r\nok",
       small,
       {failed, K::Limit, "", "header line too long (over 32 bytes)"}},
      {"status line past the line limit",
       "HTTP/1.1 200 " + std::string(40, 'O') + "\r\n\r\nok",
       small,
       {failed, K::Limit, "", "header line too long (over 32 bytes)"}},
      {"body past the limit, length given",
       ok + "Content-Length: 11\r\n\r\n0123456789A",
       small,
       {failed, K::Limit, "", "answer too large (over 10 bytes)"}},
      {"body past the limit, up to the close",
       ok + "\r\n0123456789A",
       small,
       {failed, K::Limit, "0123456789", "answer too large (over 10 bytes)"}},
      {"chunk past the limit",
       ok + "Transfer-Encoding: chunked\r\n\r\nb\r\n0123456789A\r\n0\r\n\r\n",
       small,
       {failed, K::Limit, "", "answer too large (over 10 bytes)"}},
      {"unreadable Content-Length",
       ok + "Content-Length: 0x5\r\n\r\nhello",
       {},
       {failed, K::Malformed, "", "unreadable Content-Length in the answer"}},
      {"unreadable chunk size",
       ok + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n",
       {},
       {failed, K::Malformed, "", "malformed chunk size in the answer"}},
      {"chunk longer than its size",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       {},
       {failed, K::Malformed, "ab", "malformed chunk in the answer (data longer than its size)"}},
      {"close right after the status line",
       ok,
       {},
       {cut, K::ClosedEarly, "", "the connection was closed inside the header"}},
      {"close inside the length",
       ok + "Content-Length: 9\r\n\r\nabc",
       {},
       {cut, K::ClosedEarly, "abc", "the connection was closed inside the body"}},
      {"close inside a chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\n9\r\nabc",
       {},
       {cut, K::ClosedEarly, "abc", "the connection was closed inside the body"}},
      {"200 with an empty body", ok + "Content-Length: 0\r\n\r\n", {}, {complete, K::None, "", ""}},
      {"close before a status line",
       "HTTP/1.1 200",
       {},
       {failed, K::ClosedEarly, "", "the connection was closed before a status line"}},
      {"close after an interim answer",
       "HTTP/1.1 100 Continue\r\n\r\n",
       {},
       {failed, K::ClosedEarly, "", "the connection was closed before a status line"}},
      {"404 cut short is still a 404",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno",
       {},
       {failed, K::Status, "", "answered 404 Not Found"}},
      {"404 past our limit is our limit",
       "HTTP/1.1 404 Not Found\r\n\r\n0123456789A",
       small,
       {failed, K::Limit, "", "answer too large (over 10 bytes)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Judge(row.answer, {}, row.limits), row.expected) << "whole";
    EXPECT_EQ(Judge(row.answer, {1}, row.limits), row.expected) << "one byte per read";
    for (size_t split = 1; split < row.answer.size(); ++split) {
      const Verdict got = Judge(row.answer, {split, row.answer.size()}, row.limits);
      if (got != row.expected) {
        ADD_FAILURE() << "split at " << split << ": got " << got;
        // Leaves only the loop over splits, so the remaining rows are still checked.
        break;
      }
    }
  }
}

// The documented limits themselves, with their words.
TEST(HttpAnswer, RealLimitsGiveTheirReasons) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Written with plain numbers rather than the kHttpMax constants, so a changed constant fails
  // here instead of moving the test along with it. The body row needs no 64 MiB of data, because
  // the announced length alone, one byte over, is refused.
  const struct {
    const char* name;
    std::string answer;
    std::string reason;
  } rows[] = {
      {"101 header lines", ok + Repeat("X: 1\r\n", 101) + "\r\nok", "too many header lines (over 100)"},
      {"header line over 64 KiB", ok + "X: " + std::string(64 * 1024, 'a') + "\r\n\r\nok",
       "header line too long (over 64 KiB)"},
      {"body over 64 MiB", ok + "Content-Length: 67108865\r\n\r\nhello", "answer too large (over 64 MiB)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::vector<size_t>& sizes : {std::vector<size_t>{}, std::vector<size_t>{1}}) {
      const Verdict got = Judge(row.answer, sizes, {});
      EXPECT_EQ(got.outcome, THttpOutcome::Failed);
      EXPECT_EQ(got.kind, THttpFailure::TKind::Limit);
      EXPECT_EQ(got.reason, row.reason);
    }
  }
}

TEST(HttpAnswer, BodyLimitCountsEveryFraming) {
  const THttpLimits limits{kHttpMaxLineLength, kHttpMaxHeaderLines, 10};
  // Chunks are added up: 5 + 5 = 10 passes, while 5 + 6 = 11 is refused at the second size line,
  // leaving only "01234". The thrown-away 404 body fails with kHttp rather than kStatus, since the
  // limit is hit before the status can be reported.
  const AnswerRow rows[] = {
      {"length at the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
       {200, "0123456789", kOk, false}},
      {"length past the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789A",
       {200, "", kHttp, false}},
      {"to the close, at the limit", "HTTP/1.1 200 OK\r\n\r\n0123456789", {200, "0123456789", kOk, false}},
      {"to the close, past the limit",
       "HTTP/1.1 200 OK\r\n\r\n0123456789A",
       {200, "0123456789", kHttp, false}},
      {"chunks adding up to the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n",
       {200, "0123456789", kOk, false}},
      {"chunks adding up past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n6\r\n56789A\r\n0\r\n\r\n",
       {200, "01234", kHttp, false}},
      {"thrown-away body past the limit",
       "HTTP/1.1 404 Not Found\r\n\r\n0123456789A",
       {404, "", kHttp, true}},
  };
  for (const AnswerRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectSameOutcomeForEverySplit(row.answer, row.expected, limits);
  }
}

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct Parsed {
  int code;
  // The final status line as received, without its line end; the one of an interim 100 is
  // replaced.
  std::string status_line;
  // True as soon as the header is present, even with an empty value, and whatever the case of its
  // name.
  bool location;
  // In order of arrival, names in the case they were sent and values trimmed. Headers of an
  // interim answer are not among them.
  THeaders headers;
  std::string body;
  bool fails;
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  os << "{code " << p.code << ", \"" << p.status_line << "\"" << (p.location ? ", Location" : "")
     << ", headers";
  for (const auto& [name, value] : p.headers) os << " [" << name << ": " << value << "]";
  return os << ", body \"" << p.body << "\"" << (p.fails ? ", EHttpError}" : "}");
}

// The reader alone: the head, then the whole body into a stream, whatever the
// status says.
Parsed Parse(const std::string& answer, std::vector<size_t> sizes) {
  ScheduledSource source(answer, std::move(sizes));
  THttpResponseReader reader(source);
  TMemoryStream body;
  bool fails = false;
  try {
    // The head comes first because it settles how the body is framed. If it throws, the body is
    // never read and stays empty.
    reader.ReadHead();
    reader.ReadBody(&body);
  } catch (const EHttpProtocolError&) {
    // Recorded as a test failure rather than as fails, because the reader has no business raising
    // this error for any status, not even for -1.
    ADD_FAILURE() << "the reader judged the status";
  } catch (const EHttpError&) {
    fails = true;
  }
  // Still readable after an error: a close inside the header leaves the status line and the
  // complete header lines, and drops the unfinished one. The reference points into the reader, so
  // the fields are copied out before it goes.
  const THttpResponseHead& head = reader.Head();
  return {head.StatusCode,
          head.StatusLine,
          head.HasLocation(),
          head.Headers,
          std::string(reinterpret_cast<const char*>(body.Memory()), body.Size()),
          fails};
}

// The reader reports what it saw and keeps every body it is asked to keep:
// refusing a status or a Location is the client's business.
TEST(HttpResponseReader, ReportsWhatItSawWithoutJudgingIt) {
  // A 304 leaves its body unread although its header announces 2 bytes, whereas a status line
  // without a number still gets its body read by the announced length.
  const struct {
    const char* name;
    std::string answer;
    Parsed expected;
  } rows[] = {
      {"404 with its body",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
       {404, "HTTP/1.1 404 Not Found", false, {{"Content-Length", "9"}}, "not found", false}},
      {"redirect with its body",
       "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 3\r\n\r\nabc",
       {302,
        "HTTP/1.1 302 Found",
        true,
        {{"Location", "http://elsewhere/"}, {"Content-Length", "3"}},
        "abc",
        false}},
      {"empty Location in any case",
       "HTTP/1.1 200 OK\r\nlOcAtIoN:\r\n\r\nbody",
       {200, "HTTP/1.1 200 OK", true, {{"lOcAtIoN", ""}}, "body", false}},
      {"a Location of an interim answer does not count",
       "HTTP/1.1 100 Continue\r\nLocation: /x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {200, "HTTP/1.1 200 OK", false, {{"Content-Length", "2"}}, "ok", false}},
      {"a name that only starts like Location",
       "HTTP/1.1 200 OK\r\nLocations: /x\r\nContent-Length: 2\r\n\r\nok",
       {200, "HTTP/1.1 200 OK", false, {{"Locations", "/x"}, {"Content-Length", "2"}}, "ok", false}},
      {"blanks trimmed, a line without a colon left out",
       "HTTP/1.1 200 OK\r\nX-A: \t1 \r\nno colon\r\nX-B:2\r\n\r\n",
       {200, "HTTP/1.1 200 OK", false, {{"X-A", "1"}, {"X-B", "2"}}, "", false}},
      {"a status line without a number",
       "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok",
       {-1, "HTTP/1.1 OK", false, {{"Content-Length", "2"}}, "ok", false}},
      {"304 has no body whatever its header says",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 2\r\n\r\nok",
       {304, "HTTP/1.1 304 Not Modified", false, {{"Content-Length", "2"}}, "", false}},
      {"close inside the header keeps what arrived",
       "HTTP/1.1 500 Oops\r\nX-A: 1\r\nContent-Le",
       {500, "HTTP/1.1 500 Oops", false, {{"X-A", "1"}}, "", true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Parse(row.answer, {}), row.expected) << "whole";
    EXPECT_EQ(Parse(row.answer, {1}), row.expected) << "one byte per read";
    for (size_t split = 1; split < row.answer.size(); ++split) {
      const Parsed got = Parse(row.answer, {split, row.answer.size()});
      if (got != row.expected) {
        ADD_FAILURE() << "split at " << split << ": got " << got << ", expected " << row.expected;
        break;
      }
    }
  }
}

// A body read without a stream still counts against the limit.
TEST(HttpResponseReader, BodyReadWithoutAStreamCountsAgainstTheLimit) {
  // Only the body limit is lowered; lines and header count keep their real limits, so a failure
  // below can come only from the eleventh body byte or from a chunk announced as B (11).
  const THttpLimits limits{kHttpMaxLineLength, kHttpMaxHeaderLines, 10};
  const struct {
    const char* name;
    std::string answer;
    bool fails;
  } rows[] = {
      {"at the limit", "HTTP/1.1 404 Not Found\r\n\r\n0123456789", false},
      {"past the limit", "HTTP/1.1 404 Not Found\r\n\r\n0123456789A", true},
      {"chunked past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nB\r\n0123456789A\r\n0\r\n\r\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScheduledSource source(row.answer, {});
    THttpResponseReader reader(source, limits);
    // Kept outside the expectations below: the error has to come from reading the body, and one
    // thrown here would fail the test instead of satisfying EXPECT_THROW.
    reader.ReadHead();
    if (row.fails) {
      // A null stream makes the reader take the body and drop it, which is how an unwanted body
      // can be read without being stored.
      EXPECT_THROW(reader.ReadBody(nullptr), EHttpError);
    } else {
      EXPECT_NO_THROW(reader.ReadBody(nullptr));
    }
  }
}

}  // namespace
