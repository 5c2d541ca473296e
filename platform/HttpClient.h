#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpErrors.h"
#include "platform/HttpPeerHealth.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponseReader.h"

namespace satview {

class TMemoryStream;
class THttpConnectionPool;
class THttpSpareConnection;
struct THttpConnection;

// Time limits of one exchange. Connecting (name resolution and TCP) gives up
// after Connect; the whole
// exchange (connect, send, reading the answer) after Total, so a peer that
// accepts and never answers, or trickles its answer, ends in a failure
// instead of a hang.
struct THttpTimeouts {
  std::chrono::milliseconds Connect{15'000};
  std::chrono::milliseconds Total{30'000};
};

// Why the last Get did not give a usable answer, in words a user can act on.
// Reason never holds user information or a password.
struct THttpFailure {
  enum class TKind {
    None,            // the last Get succeeded (or none ran yet)
    InvalidRequest,  // the URL or a header could not go on the wire as it is; nothing was sent
    Resolve,         // "cannot resolve HOST"
    Refused,         // the connection was refused
    Connect,         // connecting failed otherwise (unreachable network, ...)
    Timeout,         // a connect or exchange time limit passed
    Skipped,         // the peer used up a time limit earlier in this fill (THttpPeerHealth)
    Network,         // the connection broke (reset) before a status line
    ClosedEarly,     // the peer closed or reset the connection before the answer was complete
    Malformed,       // an answer that cannot be read (Content-Length, chunk size, ...)
    Limit,           // one of our limits: line length, header lines, body size
    Status,          // an answer outside 2xx or with a Location header (Status holds it)
  };
  TKind Kind = TKind::None;
  int Status = -1;             // the status code received, when one was
  std::string Reason;          // one line, who then what: "proxy 127.0.0.1:3128 answered 407 ..."
  bool FromProxy = false;      // the proxy, not the tile server, failed or answered
  bool SilentTimeout = false;  // a time limit passed with not one byte received from the peer
};

// What the last Get gave.
enum class THttpOutcome {
  None,      // no Get ran yet, or it is running
  Complete,  // a 2xx answer whose body arrived whole
  CutShort,  // a 2xx answer the peer ended early (close or reset): the body holds what came
  Failed,    // anything else: see LastFailure()
};

// A small HTTP/1.1 client: one GET per call, no redirects followed, no
// authentication retried, plain HTTP only (HTTPS is libcurl's, in the fetch
// layer). Without a Pool every GET has a TCP connection of its own;
// with one, a connection whose answer allows it is kept for the next GET to
// the same place, and a GET on a kept connection that the peer closed
// meanwhile is sent once more on a new one.
class TIdHTTP {
 public:
  TIdProxyConnectionInfo ProxyParams;
  THttpTimeouts Timeouts;
  THttpLimits Limits;
  // UserAgent and ExtraHeaders of the request.
  THttpRequestOptions RequestOptions;
  // Optional, owned by the caller (one per fill); null: nothing is remembered.
  THttpPeerHealth* PeerHealth = nullptr;
  // Name servers ("IP" or "IP:PORT") asked instead of the system's; empty: the
  // system's configuration. For tests that need a name server that never answers.
  std::vector<std::string> NameServers;
  // Once requested, every wait of the exchange (name resolution, connect,
  // send, receive) ends soon with a failure.
  std::stop_token Cancel;
  // Optional, owned by the caller (one per run, shared by its clients): kept
  // connections. Null: a connection per GET, as the
  // specified exchange has it.
  THttpConnectionPool* Pool = nullptr;
  // Optional, owned by the caller: a connection OpenSpare opened ahead, which
  // the next GET to the same place uses instead of connecting. For a client
  // without a Pool.
  THttpSpareConnection* Spare = nullptr;

  // Fetches url ("http://host[:port]/path?query") and writes a 2xx body
  // into body. Raises EHttpError on every failure, EHttpProtocolError for a
  // status outside 2xx or an answer with a Location header (after its body
  // has been read and thrown away); what() is LastFailure().Reason. A 2xx
  // answer cut short by the peer may raise too (Outcome() is then CutShort).
  void Get(const std::string& url, TMemoryStream& body);

  // What Get does once its request is sent: reads the answer from source and
  // keeps its body only when the status is 2xx and there is no Location header.
  // Sets ResponseCode, BodyDiscarded, Outcome and LastFailure, and raises as
  // Get does.
  void ReadAnswer(THttpByteSource& source, TMemoryStream& body);

  // Opens, into Spare (unless it holds one), a plain connection to where a
  // GET of url would connect first, resolving the name until by at most and
  // not waiting for the connect. Gives up silently on any fault: the GET
  // then connects itself and meets it.
  void OpenSpare(const std::string& url, std::chrono::steady_clock::time_point by);

  // Status code of the last answer; -1 until a status line arrived.
  int ResponseCode() const { return response_code_; }
  // True when the last answer's body was thrown away (non-2xx or Location).
  bool BodyDiscarded() const { return body_discarded_; }
  THttpOutcome Outcome() const { return outcome_; }
  // When reading the last answer ended, before its connection was closed or
  // kept; the clock's epoch when no answer was read.
  std::chrono::steady_clock::time_point AnswerEnd() const { return answer_end_; }
  // Kind None unless Outcome() is Failed or CutShort.
  const THttpFailure& LastFailure() const { return failure_; }
  // The last answer's headers (name and value, blanks trimmed), empty when
  // none arrived; the first one of a name (case-insensitive) or null.
  const std::vector<std::pair<std::string, std::string>>& ResponseHeaders() const { return head_.Headers; }
  const std::string* ResponseHeader(std::string_view name) const { return head_.Header(name); }

 private:
  struct TContext;
  void Reset();
  void Exchange(const std::string& url, TMemoryStream& body, std::string& dialKey);
  void Read(THttpByteSource& source, TMemoryStream& body, const TContext& context);
  void Release(std::unique_ptr<THttpConnection> connection);

  int response_code_ = -1;
  bool body_discarded_ = false;
  THttpOutcome outcome_ = THttpOutcome::None;
  THttpFailure failure_;
  THttpResponseHead head_;
  uint64_t answer_bytes_ = 0;  // bytes of the last answer received
  std::chrono::steady_clock::time_point answer_end_{};
  bool reusable_ = false;  // its connection may carry another exchange
};

}  // namespace satview
