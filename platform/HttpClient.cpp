#include "platform/HttpClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Errors.h"
#include "base/FileDescriptor.h"
#include "base/HostPort.h"
#include "base/Text.h"
#include "platform/Cancel.h"
#include "platform/HttpConnectionPool.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponseReader.h"
#include "platform/MemoryStream.h"
#include "platform/Resolver.h"
#include "platform/SocketWait.h"

namespace satview {

namespace {

using Clock = std::chrono::steady_clock;
using TSocket = TFileDescriptor;
using TKind = THttpFailure::TKind;

constexpr size_t kMaxPhraseInReason = 120;

// A status line as received, made safe for a one-line message: the words
// after the protocol, control bytes replaced, its length capped.
std::string StatusForReason(const std::string& status_line) {
  const size_t blank = status_line.find(' ');
  std::string text = blank == std::string::npos ? status_line : status_line.substr(blank + 1);
  if (text.size() > kMaxPhraseInReason) text = text.substr(0, kMaxPhraseInReason) + "...";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

// host:port for a message, an IPv6 address in brackets. Anything up to an
// '@' is user information and never shown.
std::string Authority(std::string_view host, int port) {
  const size_t at = host.rfind('@');
  if (at != std::string_view::npos) host = host.substr(at + 1);
  std::string shown(host);
  if (shown.find(':') != std::string::npos && shown.front() != '[') shown = "[" + shown + "]";
  return shown + ":" + std::to_string(port);
}

std::string Prefixed(const std::string& who, const std::string& what) {
  return who.empty() ? what : who + ": " + what;
}

// Raised inside Get with the failure it stands for; Get records it and raises
// the public error. cut_short: a 2xx answer the peer ended early, whose body
// is still good as far as it came.
struct TFailed {
  THttpFailure failure;
  bool cut_short = false;
};

[[noreturn]] void Throw(TKind kind, std::string reason, bool from_proxy, bool silent = false,
                        int status = -1) {
  THttpFailure failure;
  failure.Kind = kind;
  failure.Reason = std::move(reason);
  failure.FromProxy = from_proxy;
  failure.SilentTimeout = silent;
  failure.Status = status;
  throw TFailed{std::move(failure)};
}

// Who the client talks to, for messages and for the peer memory.
struct TPeer {
  std::string who;       // "proxy 127.0.0.1:3128", "tile server tiles.example:443"
  std::string shown;     // "127.0.0.1:3128"
  std::string dial_key;  // "127.0.0.1:3128", the address dialled
  bool is_proxy = false;
};

// A non-blocking socket whose connect to address has begun, with connected
// set when it has already ended; an invalid one, with failure set to the
// errno, when not even that worked.
TSocket StartConnect(const TResolvedAddress& address, bool& connected, int& failure) {
  TSocket socket(::socket(address.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) {
    failure = errno;
    return socket;
  }
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.Address), address.Length) == 0) {
    connected = true;
  } else if (errno != EINPROGRESS) {
    failure = errno;
    return TSocket();
  }
  return socket;
}

TSocket Connect(const TPeer& peer, const std::string& host, int port, Clock::time_point deadline,
                std::chrono::milliseconds bound, const std::vector<std::string>& name_servers) {
  std::vector<TResolvedAddress> addresses;
  try {
    addresses = ResolveHost(host, port, deadline, name_servers);
  } catch (const EResolveError& e) {
    if (e.Kind() == EResolveError::TKind::TimedOut)
      Throw(TKind::Timeout,
            Prefixed(peer.who, "timed out after " + SecondsText(bound) + " resolving " + host), peer.is_proxy,
            true);
    if (e.Kind() == EResolveError::TKind::NotFound)
      Throw(TKind::Resolve, Prefixed(peer.who, "cannot resolve " + host), peer.is_proxy);
    Throw(TKind::Resolve, Prefixed(peer.who, e.what()), peer.is_proxy);
  }

  int failure = 0;
  for (const TResolvedAddress& address : addresses) {
    bool connected = false;
    TSocket socket = StartConnect(address, connected, failure);
    if (!socket.Valid()) continue;
    if (connected) return socket;
    if (!WaitForSocket<EHttpError>(socket.Get(), POLLOUT, deadline))
      Throw(TKind::Timeout, Prefixed(peer.who, "connecting timed out after " + SecondsText(bound)),
            peer.is_proxy, true);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return socket;
    failure = error;
  }
  if (failure == ECONNREFUSED) Throw(TKind::Refused, peer.who + " refused the connection", peer.is_proxy);
  Throw(TKind::Connect,
        Prefixed(peer.who, std::string("cannot connect (") +
                               (failure != 0 ? std::strerror(failure) : "no address") + ")"),
        peer.is_proxy);
}

void SendAll(const TSocket& socket, const std::string& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(socket.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitForSocket<EHttpError>(socket.Get(), POLLOUT, deadline))
        throw EHttpTimeout("sending the request timed out");
    } else {
      throw EHttpError(std::string("sending the request failed (") + std::strerror(errno) + ")");
    }
  }
}

class TSocketSource : public THttpByteSource {
 public:
  TSocketSource(const TSocket& socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  size_t ReadSome(uint8_t* buffer, size_t capacity) override { return Receive(buffer, capacity, 0); }

 private:
  size_t Receive(uint8_t* buffer, size_t capacity, int flags) {
    for (;;) {
      const ssize_t n = ::recv(socket_.Get(), buffer, capacity, flags);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw EHttpError(std::string("receiving the answer failed (") + std::strerror(errno) + ")");
      }
      if (!WaitForSocket<EHttpError>(socket_.Get(), POLLIN, deadline_))
        throw EHttpTimeout("Time limit reached while waiting for the answer");
    }
  }

  const TSocket& socket_;
  Clock::time_point deadline_;
};

bool IsTimeout(const EHttpError& e) { return dynamic_cast<const EHttpTimeout*>(&e) != nullptr; }

// What a refusal by the proxy most likely means, for 407 and for the 401 some
// proxies send to wrong credentials.
// An answer that says it is the proxy's own error.
bool MarkedAsProxyError(const THttpResponseHead& head) {
  if (head.Header("X-Squid-Error") != nullptr) return true;
  for (const auto& [name, value] : head.Headers)
    if (EqualsNoCase(name, "Proxy-Status") && value.find("error=") != std::string::npos) return true;
  return false;
}

std::string CredentialsHint(int status) {
  return status == 407 || status == 401 ? " (check ProxyUsername and ProxyPassword)" : "";
}

// Whether the answer leaves its connection open for another request:
// HTTP/1.1 unless it says "close", HTTP/1.0 only when it says "keep-alive".
// A proxy may say it with Proxy-Connection.
bool KeepsAlive(const THttpResponseHead& head) {
  bool close = false;
  bool keep = false;
  for (const auto& [name, value] : head.Headers) {
    if (!EqualsNoCase(name, "Connection") && !EqualsNoCase(name, "Proxy-Connection")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view option = Trim(rest.substr(0, comma));
      close = close || EqualsNoCase(option, "close");
      keep = keep || EqualsNoCase(option, "keep-alive");
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  if (close) return false;
  if (head.StatusLine.rfind("HTTP/1.1 ", 0) == 0) return true;
  return head.StatusLine.rfind("HTTP/1.0 ", 0) == 0 && keep;
}

}  // namespace

// Who said what, for the reasons of ReadAnswer's failures.
struct TIdHTTP::TContext {
  std::string who;            // the peer the answer comes from; empty: no prefix
  bool from_proxy = false;    // that peer is the proxy
  std::string proxy_who;      // set for plain HTTP through a proxy: whose 401/407 it is
  std::string server_who;     // whose other statuses they are; empty: who
  bool spoke_before = false;  // the peer sent bytes before this answer (a kept connection)
};

void TIdHTTP::Reset() {
  response_code_ = -1;
  body_discarded_ = false;
  outcome_ = THttpOutcome::None;
  failure_ = THttpFailure{};
  head_ = THttpResponseHead{};
  answer_end_ = {};
}

namespace {

// The public error of a failure: EHttpProtocolError for an answer the peer
// gave (outside 2xx, a Location), EHttpError for the rest.
[[noreturn]] void Raise(const THttpFailure& failure) {
  if (failure.Kind == TKind::Status) throw EHttpProtocolError(failure.Status, failure.Reason);
  throw EHttpError(failure.Reason);
}

}  // namespace

void TIdHTTP::Get(const std::string& url, TMemoryStream& body) {
  Reset();
  const satview::TCancelScope cancel(Cancel);
  std::string dial_key;
  try {
    Exchange(url, body, dial_key);
    if (outcome_ == THttpOutcome::None) outcome_ = THttpOutcome::Complete;
  } catch (TFailed& failed) {
    failure_ = std::move(failed.failure);
    outcome_ = failed.cut_short ? THttpOutcome::CutShort : THttpOutcome::Failed;
    if (PeerHealth != nullptr && !dial_key.empty() && failure_.Kind == TKind::Timeout) {
      if (failure_.SilentTimeout)
        PeerHealth->MarkDead(dial_key);
      else
        PeerHealth->MarkSlow(dial_key);
    }
    Raise(failure_);
  } catch (const EHttpError& e) {
    // A system call failing where none should (poll); still a reason.
    failure_.Kind = TKind::Network;
    failure_.Reason = e.what();
    outcome_ = THttpOutcome::Failed;
    throw;
  }
}

void TIdHTTP::ReadAnswer(THttpByteSource& source, TMemoryStream& body) {
  Reset();
  try {
    Read(source, body, TContext{});
    if (outcome_ == THttpOutcome::None) outcome_ = THttpOutcome::Complete;
  } catch (TFailed& failed) {
    failure_ = std::move(failed.failure);
    outcome_ = failed.cut_short ? THttpOutcome::CutShort : THttpOutcome::Failed;
    Raise(failure_);
  }
}

namespace {

// Where an exchange for a URL goes first, and which connections may carry it.
struct TRoute {
  bool proxied = false;
  TPeer server;
  TPeer proxy;
  std::string dial_host;
  int dial_port = 0;
  std::string key;  // which kept connections may carry it (RouteOf says why)

  const TPeer& First() const { return proxied ? proxy : server; }
};

TRoute RouteOf(const THttpUrl& target, const TIdProxyConnectionInfo& proxy_params) {
  TRoute route;
  route.proxied = UsesProxy(proxy_params);
  const std::string server_shown = Authority(target.DialHost, target.Port);
  route.server = TPeer{"tile server " + server_shown, server_shown, server_shown, false};
  route.dial_host = target.DialHost;
  route.dial_port = target.Port;
  if (route.proxied) {
    route.dial_host = StripBrackets(proxy_params.ProxyServer);
    route.dial_port = proxy_params.ProxyPort;
    const std::string shown = Authority(route.dial_host, route.dial_port);
    route.proxy = TPeer{"proxy " + shown, shown, shown, true};
    if (route.dial_port < 1 || route.dial_port > 65535)
      Throw(TKind::InvalidRequest, "invalid proxy port " + std::to_string(route.dial_port), true);
  }
  // Where a kept connection leads: through a plain proxy any http target
  // shares it; a direct connection is for its one server. The proxy's
  // credentials travel with each request, so connections of different users
  // never meet in one run's pool (one user per run).
  route.key = (route.proxied ? "proxy " + route.First().dial_key + " " : "") +
              (!route.proxied ? target.Scheme + "://" + route.server.dial_key : "http");
  return route;
}

}  // namespace

void TIdHTTP::OpenSpare(const std::string& url, Clock::time_point by) {
  if (Spare == nullptr || Spare->Holds()) return;
  try {
    const THttpUrl target = ParseHttpUrl(url);
    if (target.Scheme != "http") return;
    const TRoute route = RouteOf(target, ProxyParams);
    if (PeerHealth != nullptr && PeerHealth->IsDead(route.First().dial_key)) return;
    // The first address only, and no wait for the connect: the exchange
    // waits for it, or dials every address itself if it failed.
    const std::vector<TResolvedAddress> addresses =
        ResolveHost(route.dial_host, route.dial_port, by, NameServers);
    if (addresses.empty()) return;
    bool connected = false;
    int failure = 0;
    TSocket socket = StartConnect(addresses.front(), connected, failure);
    if (!socket.Valid()) return;
    auto connection = std::make_unique<THttpConnection>();
    connection->Key = route.key;
    connection->Socket = std::move(socket);
    Spare->Hold(std::move(connection));
  } catch (const std::exception&) {
    // Only a head start is lost: the exchange meets the fault itself.
  }
}

void TIdHTTP::Exchange(const std::string& url, TMemoryStream& body, std::string& dial_key) {
  THttpUrl target;
  std::string request;
  try {
    target = ParseHttpUrl(url);
    request = BuildGetRequest(target, ProxyParams, RequestOptions);
  } catch (const EHttpError& e) {
    Throw(TKind::InvalidRequest, e.what(), false);
  }
  // HTTPS, and so the tunnel it needs through a proxy, is libcurl's: this
  // client speaks the key form's plain HTTP alone.
  if (target.Scheme != "http")
    Throw(TKind::InvalidRequest, "Unsupported URL: " + target.Scheme + " is not spoken here", false);

  const TRoute route = RouteOf(target, ProxyParams);
  const bool proxied = route.proxied;
  const TPeer& server = route.server;
  const TPeer& proxy = route.proxy;
  const std::string& dial_host = route.dial_host;
  const int dial_port = route.dial_port;
  const TPeer& first = route.First();
  if (PeerHealth != nullptr && PeerHealth->IsDead(first.dial_key))
    Throw(TKind::Skipped, "skipped: " + first.shown + " " + PeerHealth->Why(first.dial_key), first.is_proxy);
  dial_key = first.dial_key;

  const auto start = Clock::now();
  const auto deadline = start + Timeouts.Total;
  const auto connect_deadline = std::min(deadline, start + Timeouts.Connect);
  const auto connect_bound = std::min(Timeouts.Connect, Timeouts.Total);
  const std::string& key = route.key;

  auto open = [&]() -> std::unique_ptr<THttpConnection> {
    auto connection = std::make_unique<THttpConnection>();
    connection->Key = key;
    connection->Socket = Connect(first, dial_host, dial_port, connect_deadline, connect_bound, NameServers);
    return connection;
  };

  // Who answers the request: the proxy when there is one, else the server.
  const TPeer& answering = proxied ? proxy : server;
  std::unique_ptr<THttpConnection> connection;
  if (Pool != nullptr) connection = Pool->Take(key);
  const bool kept = connection != nullptr;
  // A connection opened ahead is new to the peer: no request is sent on it twice.
  if (!connection && Spare != nullptr) connection = Spare->Take(key, connect_deadline);
  for (bool first_try = true;; first_try = false) {
    const bool reused = kept && first_try;
    if (!connection) connection = open();
    const bool spoke_before = reused;
    answer_bytes_ = 0;
    reusable_ = false;
    try {
      try {
        SendAll(connection->Socket, request, deadline);
      } catch (const EHttpError& e) {
        if (IsTimeout(e)) {
          Throw(TKind::Timeout,
                Prefixed(answering.who,
                         "timed out after " + SecondsText(Timeouts.Total) + " sending the request"),
                answering.is_proxy, !spoke_before);
        }
        Throw(TKind::Network, Prefixed(answering.who, e.what()), answering.is_proxy);
      }
      TContext context{answering.who, answering.is_proxy, proxied ? proxy.who : "", server.who, spoke_before};
      TSocketSource source(connection->Socket, deadline);
      Read(source, body, context);
    } catch (TFailed& failed) {
      // A kept connection the peer closed meanwhile fails before a byte of
      // the answer: the request was not answered, and a GET may be sent
      // again, once, on a new connection.
      const TKind kind = failed.failure.Kind;
      if (reused && first_try && answer_bytes_ == 0 &&
          (kind == TKind::Network || kind == TKind::ClosedEarly)) {
        Pool->PeerClosed(*connection);
        connection.reset();
        continue;
      }
      Release(std::move(connection));
      throw;
    }
    Release(std::move(connection));
    return;
  }
}

// A connection the pool does not keep closes with its owner, as it always did.
void TIdHTTP::Release(std::unique_ptr<THttpConnection> connection) {
  if (Pool != nullptr && reusable_) {
    ++connection->Exchanges;
    Pool->Give(std::move(connection));
  }
}

void TIdHTTP::Read(THttpByteSource& source, TMemoryStream& body, const TContext& context) {
  THttpResponseReader reader(source, Limits);
  // Whatever way this ends, how much of an answer came and whether the
  // connection could carry another exchange.
  struct TRecord {
    TIdHTTP& self;
    THttpResponseReader& reader;
    ~TRecord() {
      self.answer_bytes_ = reader.BytesRead();
      self.reusable_ = reader.EndedByFraming() && KeepsAlive(reader.Head());
      self.answer_end_ = Clock::now();
    }
  } record{*this, reader};
  bool accepted = false;
  bool head_read = false;
  try {
    const THttpResponseHead& head = reader.ReadHead();
    head_read = true;
    response_code_ = head.StatusCode;
    head_ = head;
    // A redirect is never followed, and a 2xx that names another place is
    // not the tile asked for either.
    accepted = head.StatusCode >= 200 && head.StatusCode <= 299 && !head.HasLocation();
    body_discarded_ = !accepted;
    reader.ReadBody(accepted ? &body : nullptr);
  } catch (const EHttpError& e) {
    response_code_ = reader.Head().StatusCode;
    if (head_.StatusLine.empty()) head_ = reader.Head();
    const int code = reader.Head().StatusCode;
    const auto* answer_error = dynamic_cast<const EHttpAnswerError*>(&e);
    const bool peer_ended = answer_error != nullptr
                                ? answer_error->Kind() == EHttpAnswerError::TKind::ClosedEarly
                                : !IsTimeout(e);
    // The peer's close or reset after a 2xx status line leaves what came:
    // the caller decides what it is worth. Everything we gave up on fails.
    if (peer_ended && code >= 200 && code <= 299) {
      THttpFailure failure;
      failure.Kind = TKind::ClosedEarly;
      failure.Status = code;
      failure.Reason = Prefixed(context.who, e.what());
      failure.FromProxy = context.from_proxy;
      throw TFailed{failure, true};
    }
    if (IsTimeout(e)) {
      Throw(
          TKind::Timeout,
          Prefixed(context.who, "timed out after " + SecondsText(Timeouts.Total) + " waiting for the answer"),
          context.from_proxy, reader.BytesRead() == 0 && !context.spoke_before, code);
    }
    if (answer_error != nullptr && answer_error->Kind() == EHttpAnswerError::TKind::Limit)
      Throw(TKind::Limit, Prefixed(context.who, e.what()), context.from_proxy, false, code);
    if (answer_error != nullptr && answer_error->Kind() == EHttpAnswerError::TKind::Malformed)
      Throw(TKind::Malformed, Prefixed(context.who, e.what()), context.from_proxy, false, code);
    if (head_read) {
      // A refusal whose body the peer cut short is still that refusal.
      accepted = false;
    } else {
      Throw(peer_ended && answer_error == nullptr ? TKind::Network : TKind::ClosedEarly,
            Prefixed(context.who, e.what()), context.from_proxy, false, code);
    }
  }
  if (!accepted) {
    const THttpResponseHead& head = reader.Head();
    // Through a plain proxy, whose answer is it? A proxy must add Via to
    // every answer it forwards (tinyproxy does): one without Via is the
    // proxy's own (its refusals, "unable to connect" and the like). 407, and
    // the 401 some proxies send to wrong credentials, are always its own.
    // squid adds Via to the errors it makes itself too, but marks them with
    // X-Squid-Error; the standard Proxy-Status names an error.
    const bool proxy_refused =
        !context.proxy_who.empty() && (head.StatusCode == 407 || head.StatusCode == 401 ||
                                       head.Header("Via") == nullptr || MarkedAsProxyError(head));
    const std::string& who =
        proxy_refused ? context.proxy_who : (context.server_who.empty() ? context.who : context.server_who);
    std::string reason = (who.empty() ? "" : who + " ") + "answered " + StatusForReason(head.StatusLine);
    if (proxy_refused) reason += CredentialsHint(head.StatusCode);
    if (head.StatusCode >= 200 && head.StatusCode <= 299 && head.HasLocation())
      reason += " with a Location header";
    Throw(TKind::Status, reason, proxy_refused, false, head.StatusCode);
  }
  if (reader.CutShort()) {
    // Not raised, as before: a body that ended early at the peer's close is
    // delivered as far as it came.
    outcome_ = THttpOutcome::CutShort;
    failure_.Kind = TKind::ClosedEarly;
    failure_.Status = response_code_;
    failure_.Reason = Prefixed(context.who, "the connection was closed inside the body");
    failure_.FromProxy = context.from_proxy;
  }
}

}  // namespace satview
