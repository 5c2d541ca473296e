#include "fetch/HttpEndpoint.h"

#include <exception>
#include <string_view>
#include <utility>

#include "base/Text.h"
#include "platform/MemoryStream.h"

namespace satview {

namespace {

// "host:port" of url, as the reasons name the server: with the scheme's port
// when the URL gives none. Only for a URL the client took, which parses.
std::string Authority(const std::string& url) {
  try {
    const THttpUrl parsed = ParseHttpUrl(url);
    return parsed.Host + ":" + std::to_string(parsed.Port);
  } catch (const EHttpError&) {
    return url;
  }
}

// The peer's own words go into a line of ours: printable ASCII only, and not
// without end.
std::string Printable(std::string_view text) {
  constexpr size_t kMax = 200;
  std::string out;
  for (unsigned char c : text.substr(0, kMax)) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

TFailureParty PartyOf(const THttpFailure& failure) {
  using TKind = THttpFailure::TKind;
  if (failure.Kind == TKind::Limit) return TFailureParty::Limit;
  if (failure.FromProxy) return TFailureParty::Proxy;
  switch (failure.Kind) {
    case TKind::Resolve:
    case TKind::Refused:
    case TKind::Connect:
    case TKind::Timeout:
    case TKind::Skipped:
    case TKind::Network:
      return TFailureParty::Network;
    default:
      return TFailureParty::Server;
  }
}

// Why the request gave no tile, in one line without credentials: the
// client's own reason; for an answer the client takes but that holds no tile
// (a 2xx other than 200), the code the server answered; for anything else
// that went wrong here, what it was.
TTileFailure FailureOf(const TIdHTTP& http, const std::string& url, const std::string& localError) {
  TTileFailure failure;
  failure.Status = http.ResponseCode();
  const THttpFailure& client = http.LastFailure();
  if (client.Kind != THttpFailure::TKind::None) {
    failure.Reason = Printable(client.Reason);
    failure.Party = PartyOf(client);
    return failure;
  }
  if (!localError.empty()) {
    failure.Reason = "fetching from tile server " + Authority(url) + " failed: " + Printable(localError);
    failure.Party = TFailureParty::Local;
    return failure;
  }
  failure.Reason = "tile server " + Authority(url) + " answered " + std::to_string(http.ResponseCode()) +
                   " (only 200 brings a tile)";
  return failure;
}

bool IsFreshnessHeader(std::string_view name) {
  for (std::string_view known : {"Cache-Control", "Pragma", "Expires", "Date", "ETag", "Last-Modified"})
    if (EqualsNoCase(name, known)) return true;
  return false;
}

}  // namespace

THttpEndpoint::THttpEndpoint(THttpEndpointSettings settings) : settings_(std::move(settings)) {
  if (settings_.KeepConnections) pool_ = std::make_unique<THttpConnectionPool>();
}

void THttpEndpoint::Prepare(const std::vector<TTileId>&, std::stop_token) {
  auto fresh = std::make_shared<THttpPeerHealth>();
  std::lock_guard lock(mutex_);
  peers_ = std::move(fresh);
  refused_.reset();
}

std::shared_ptr<THttpPeerHealth> THttpEndpoint::Peers() const {
  std::lock_guard lock(mutex_);
  return peers_;
}

void THttpEndpoint::Expect(const TTileId& next, std::chrono::steady_clock::time_point by) {
  if (!settings_.ConnectAhead || pool_) return;
  {
    std::lock_guard lock(mutex_);
    if (refused_) return;
  }
  std::string url;
  try {
    url = settings_.Url(next);
  } catch (const std::exception&) {
    return;  // the fetch raises it
  }
  // Only where to connect: the credentials stay with the settings.
  TIdHTTP http;
  http.ProxyParams.ProxyServer = settings_.Proxy.ProxyServer;
  http.ProxyParams.ProxyPort = settings_.Proxy.ProxyPort;
  const std::shared_ptr<THttpPeerHealth> peers = Peers();
  http.PeerHealth = peers.get();
  http.Spare = &spare_;
  http.OpenSpare(url, by);
}

TTileAnswer THttpEndpoint::Fetch(const TTileRequest& request) {
  // A missing tile server host or a bad template is a configuration fault, not
  // a missing tile: it stays outside the catch below and reaches the caller.
  const std::string url = settings_.Url(request.Tile);
  // Held for the request, so that a fill starting meanwhile cannot free it.
  const std::shared_ptr<THttpPeerHealth> peers = Peers();
  {
    std::lock_guard lock(mutex_);
    if (refused_ && peers_ == peers) {
      TTileAnswer answer;
      answer.Status = refused_->Status;
      answer.Failure = refused_;
      answer.Origin = "tile server " + Authority(url);
      return answer;
    }
  }

  TIdHTTP http;
  http.Timeouts = settings_.Timeouts;
  http.ProxyParams = settings_.Proxy;
  http.RequestOptions.UserAgent = settings_.UserAgent;
  http.RequestOptions.ExtraHeaders = request.Validators;
  http.PeerHealth = peers.get();
  http.Cancel = request.Stop;
  http.Limits.MaxBodySize = settings_.MaxBodySize;
  http.Pool = pool_.get();
  if (settings_.ConnectAhead && !pool_) http.Spare = &spare_;

  TMemoryStream stream;
  std::string localError;
  try {
    http.Get(url, stream);
  } catch (const EHttpError&) {
    // Every failure of the request means "no tile", unless the peer itself
    // cut a 200 short: then what came is the tile.
  } catch (const std::exception& e) {
    localError = e.what();
    if (localError.empty()) localError = "unknown error";
  }
  TTileAnswer answer;
  answer.Status = http.ResponseCode();
  answer.Received = http.AnswerEnd();
  answer.Origin = "tile server " + Authority(url);
  for (const auto& [name, value] : http.ResponseHeaders()) {
    if (IsFreshnessHeader(name)) answer.Freshness.emplace_back(name, value);
    if (EqualsNoCase(name, "Content-Type") && answer.MediaType.empty()) answer.MediaType = value;
  }
  // A 200 whose body was thrown away (it carried a Location header) holds no
  // tile: reporting it as one would hand an empty picture to the painter. Nor
  // does one we gave up on (a limit or time limit passed).
  const bool delivered = http.Outcome() == THttpOutcome::Complete || http.Outcome() == THttpOutcome::CutShort;
  answer.Arrived = localError.empty() && answer.Status == 200 && !http.BodyDiscarded() && delivered;
  answer.Complete = answer.Arrived && http.Outcome() == THttpOutcome::Complete;
  if (answer.Arrived) {
    answer.Body.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  } else if (answer.Status != 304 || !localError.empty()) {
    answer.Failure = FailureOf(http, url, localError);
    const bool login = (answer.Status == 407 && answer.Failure->Party == TFailureParty::Proxy &&
                        !settings_.Proxy.ProxyUsername.empty()) ||
                       answer.Status == 401;
    std::lock_guard lock(mutex_);
    // Only within a fill (from its Prepare on), as the silent peers are.
    if (login && peers && peers_ == peers && !refused_) refused_ = answer.Failure;
  }
  return answer;
}

}  // namespace satview
