#pragma once

#include <chrono>
#include <string>

#include "platform/HttpRequest.h"
#include "platform/HttpResponseReader.h"

class TMemoryStream;

// Time limits of one exchange. Connecting gives up after Connect; the whole
// exchange (connect, send, reading the answer) after Total, so a peer that
// accepts and never answers, or trickles its answer, ends in a failure
// instead of a hang.
struct THttpTimeouts {
  std::chrono::milliseconds Connect{15'000};
  std::chrono::milliseconds Total{30'000};
};

// A small HTTP/1.1 client: one GET per call, one TCP connection per GET, no
// redirects followed, no authentication retried.
class TIdHTTP {
 public:
  TIdProxyConnectionInfo ProxyParams;
  THttpTimeouts Timeouts;
  THttpLimits Limits;
  THttpRequestOptions RequestOptions;

  // Fetches url ("http://host[:port]/path?query") and writes a 2xx body into
  // body. Raises EHttpError on every failure, EHttpProtocolError for a status
  // outside 2xx or an answer with a Location header (after its body has been
  // read and thrown away).
  void Get(const std::string& url, TMemoryStream& body);

  // What Get does once its request is sent: reads the answer from source and
  // keeps its body only when the status is 2xx and there is no Location header.
  // Sets ResponseCode and BodyDiscarded, and raises as Get does.
  void ReadAnswer(THttpByteSource& source, TMemoryStream& body);

  // Status code of the last answer; -1 until a status line arrived.
  int ResponseCode() const { return response_code_; }
  // True when the last answer's body was thrown away (non-2xx or Location).
  bool BodyDiscarded() const { return body_discarded_; }

 private:
  int response_code_ = -1;
  bool body_discarded_ = false;
};
