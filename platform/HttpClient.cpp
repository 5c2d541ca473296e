#include "platform/HttpClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/HostPort.h"
#include "platform/HttpResponseReader.h"
#include "platform/MemoryStream.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TUrl {
  std::string host;       // as written in the URL (brackets of an IPv6 literal kept)
  std::string dial_host;  // what the resolver gets
  int port = 80;
  std::string path;       // path and query, starting with "/"
};

TUrl ParseUrl(const std::string& url) {
  // The URL goes on the wire as it is: a blank or control byte in it would
  // split the request line or smuggle in a header.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7F) throw EHttpError("Invalid character in URL");
  }
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) throw EHttpError("Unsupported URL: " + url);
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) throw EHttpError("Unsupported URL: " + url);
  }
  const std::string rest = url.substr(kScheme.size());
  const size_t path_start = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, path_start);
  TUrl result;
  result.path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  if (result.path.front() == '?') result.path.insert(0, "/");

  if (authority.find('@') != std::string::npos) throw EHttpError("Unsupported URL: " + url);
  std::string_view port_text;
  bool has_port = false;
  std::optional<int> port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw EHttpError("Invalid host in URL: " + url);
    result.host = authority.substr(0, close + 1);
    const std::string_view after = std::string_view(authority).substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw EHttpError("Invalid host in URL: " + url);
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const size_t colon = authority.rfind(':');
    result.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = std::string_view(authority).substr(colon + 1);
      has_port = true;
    }
  }
  if (result.host.empty() || result.host == "[]") throw EHttpError("No host in URL: " + url);
  if (has_port && !(port = ParsePort(port_text)).has_value()) throw EHttpError("Invalid port in URL: " + url);
  if (port) result.port = *port;
  result.dial_host = StripBrackets(result.host);
  return result;
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t left = in.size() - i;
  if (left > 0) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (left == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool UsesProxy(const TIdProxyConnectionInfo& proxy) { return !proxy.ProxyServer.empty(); }

std::string BuildRequest(const TUrl& url, const TIdProxyConnectionInfo& proxy) {
  std::string request = "GET ";
  if (UsesProxy(proxy)) {
    request += "http://" + url.host + ":" + std::to_string(url.port) + url.path;
  } else {
    request += url.path;
  }
  request += " HTTP/1.1\r\n";
  request += "Content-Type: text/html\r\n";
  request += "Host: " + url.host + (url.port != 80 ? ":" + std::to_string(url.port) : "") + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  if (UsesProxy(proxy) && proxy.BasicAuthentication) {
    request += "Proxy-Authorization: Basic " + Base64(std::string(Trim(proxy.ProxyUsername)) + ":" + std::string(Trim(proxy.ProxyPassword))) + "\r\n";
  }
  request += "\r\n";
  return request;
}

using TSocket = TFileDescriptor;

struct TAddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Waits for events on fd until deadline; false when the deadline passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, events, 0};
    const int timeout = left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
    const int r = ::poll(&pfd, 1, timeout);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) throw EHttpError(std::string("poll failed: ") + std::strerror(errno));
  }
}

TSocket Connect(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw EHttpError("Cannot resolve " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, TAddrInfoDeleter> list(found);

  std::string failure = "no address";
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    TSocket socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!socket.Valid()) {
      failure = std::strerror(errno);
      continue;
    }
    if (::connect(socket.Get(), ai->ai_addr, ai->ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS) {
      failure = std::strerror(errno);
      continue;
    }
    if (!WaitFor(socket.Get(), POLLOUT, deadline)) throw EHttpError("Connecting to " + host + " timed out");
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return socket;
    failure = std::strerror(error);
  }
  throw EHttpError("Cannot connect to " + host + ":" + std::to_string(port) + ": " + failure);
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
      if (!WaitFor(socket.Get(), POLLOUT, deadline)) throw EHttpError("Sending the request timed out");
    } else {
      throw EHttpError(std::string("Sending the request failed: ") + std::strerror(errno));
    }
  }
}

class TSocketSource : public THttpByteSource {
 public:
  TSocketSource(const TSocket& socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  size_t ReadSome(uint8_t* buffer, size_t capacity) override {
    for (;;) {
      const ssize_t n = ::recv(socket_.Get(), buffer, capacity, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw EHttpError(std::string("Receiving the answer failed: ") + std::strerror(errno));
      }
      if (!WaitFor(socket_.Get(), POLLIN, deadline_)) throw EHttpError("Time limit reached while waiting for the answer");
    }
  }

 private:
  const TSocket& socket_;
  Clock::time_point deadline_;
};

}  // namespace

void TIdHTTP::Get(const std::string& url, TMemoryStream& body) {
  response_code_ = -1;
  body_discarded_ = false;

  const TUrl target = ParseUrl(url);
  const std::string request = BuildRequest(target, ProxyParams);

  std::string dial_host = target.dial_host;
  int dial_port = target.port;
  if (UsesProxy(ProxyParams)) {
    dial_host = StripBrackets(ProxyParams.ProxyServer);
    dial_port = ProxyParams.ProxyPort;
    if (dial_port < 1 || dial_port > 65535) throw EHttpError("Invalid proxy port " + std::to_string(dial_port));
  }

  const auto start = Clock::now();
  const auto deadline = start + Timeouts.Total;
  const auto connect_deadline = std::min(deadline, start + Timeouts.Connect);

  const TSocket socket = Connect(dial_host, dial_port, connect_deadline);
  SendAll(socket, request, deadline);

  TSocketSource source(socket, deadline);
  THttpResponseReader reader(source);
  try {
    reader.Read(body);
  } catch (...) {
    response_code_ = reader.StatusCode();
    body_discarded_ = reader.BodyDiscarded();
    throw;
  }
  response_code_ = reader.StatusCode();
  body_discarded_ = reader.BodyDiscarded();
}
