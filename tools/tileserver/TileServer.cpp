#include "tools/tileserver/TileServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "tiles/TileAddress.h"
#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/RgbPng.h"
#include "tools/tileserver/TileFit.h"
#include "tools/tileserver/TileRoutes.h"

namespace tileserver {

using namespace satview;

namespace {

using TClock = std::chrono::steady_clock;

// How long an admitted connection may take to be opened; the library opens it
// at once, so a longer wait means it failed to.
constexpr auto kAdmissionLapse = std::chrono::seconds(5);

// Request targets come from the network: show control and non-ASCII bytes as
// escapes so that a log line stays one line of plain text.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out.empty() ? "-" : out;
}

// One request, from its request line until its answer has gone out.
struct TRequest {
  std::string Target;
  TClock::time_point Start = TClock::now();
  std::string Method;  // empty until the whole head has arrived
  bool Reads = false;  // GET or HEAD
  size_t BodyBytes = 0;
  int Status = 0;  // 0 until an answer is queued
  size_t Bytes = 0;
  bool Held = false;  // suspended by DelayAnswers, answered when resumed
};

// One open connection, the address it comes from, and the time by which the
// whole of its next request must have arrived.
struct TConnection {
  int Fd = -1;
  std::string Address;
  bool AwaitingRequest = true;
  TClock::time_point Deadline;
};

// The client's address as bytes (4 for IPv4, 16 for IPv6), for counting
// connections per address; the port is left out.
std::string AddressKey(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
  }
  return {};
}

MHD_Result CountHost(void* cls, MHD_ValueKind, const char* key, const char*) {
  if (key != nullptr && ::strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) ++*static_cast<int*>(cls);
  return MHD_YES;
}

// Why a request's head cannot be answered, or null when it can.
const char* RefusedHead(MHD_Connection* connection, const TRequest& request, const char* version) {
  int hosts = 0;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CountHost, &hosts);
  // RFC 9112, 3.2: two Host headers are always an error, none only in HTTP/1.1.
  if (hosts > 1) return "Bad request: more than one Host header\n";
  if (hosts == 0 && version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0)
    return "Bad request: an HTTP/1.1 request needs a Host header\n";
  if (request.Reads) {
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char* coding =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (coding != nullptr || (length != nullptr && std::strcmp(length, "0") != 0))
      return "Bad request: GET and HEAD take no body\n";
  }
  return nullptr;
}

}  // namespace

TTileService::TTileService(std::unique_ptr<TServedSource> source, int quality, size_t cacheTiles,
                           size_t cacheBytes, int storedSide)
    : source_(std::move(source)),
      quality_(quality),
      stored_side_(storedSide),
      cache_(cacheTiles, cacheBytes) {}

TTileService::TTileService(TTileRenderer renderer, size_t cacheTiles, size_t cacheBytes)
    // Moving the renderer leaves its quality as it was, whichever argument is
    // evaluated first.
    : TTileService(std::make_unique<TWorldSource>(std::move(renderer)), renderer.Quality(), cacheTiles,
                   cacheBytes) {}

TAnswerCache::TValue TTileService::GetTile(std::string_view key) {
  const auto tile = ParseTileKey(key);
  if (!tile) return nullptr;
  return GetTile(*tile, TTileFormat::Jpeg);
}

TAnswerCache::TValue TTileService::GetTile(const TTileId& tile, TTileFormat format) {
  return Lookup(tile, format).Body;
}

void TTileService::Report(const TTileId& tile, const std::string& what) {
  if (!problems_) return;
  const std::string line = "tile " + std::to_string(tile.Depth()) + "/" + std::to_string(tile.X) + "/" +
                           std::to_string(tile.Y) + ": " + what;
  std::lock_guard lock(problemsMutex_);
  problems_(line);
}

TTileLookup TTileService::Lookup(const TTileId& tile, TTileFormat format) {
  TTileLookup lookup;
  if (!tile.Valid()) return lookup;
  const std::string name = TileKey(tile) + (format == TTileFormat::Png ? ".png" : "");
  if (auto hit = cache_.Find(name)) return {200, std::move(hit), {}};
  std::optional<TSourceTile> found;
  try {
    found = source_->Fetch(tile);
  } catch (const ETileReadError& e) {
    Report(tile, e.what());
    return {e.Status(), nullptr, e.what()};
  }
  if (!found) return lookup;
  std::string encoded;
  try {
    if (!found->Encoded.empty()) {
      TFittedTile fitted = FitStoredTile(found->Encoded, found->EncodedFormat, stored_side_);
      if (!fitted.Refusal.empty()) {
        Report(tile, fitted.Refusal + "; refused");
        return {500, nullptr, fitted.Refusal};
      }
      if (!fitted.StoredFits)
        Report(tile, "the stored tile is " + std::to_string(fitted.StoredWidth) + " x " +
                         std::to_string(fitted.StoredHeight) + " pixels; resampled to " +
                         std::to_string(stored_side_) + " x " + std::to_string(stored_side_));
      if (fitted.StoredFits && found->EncodedFormat == format) {
        encoded = std::move(found->Encoded);
      } else {
        found->Pixels = std::move(fitted.Pixels);
      }
    }
    if (encoded.empty())
      encoded = format == TTileFormat::Png ? EncodeRgbAsPng(found->Pixels)
                                           : EncodeRgbAsJpeg(found->Pixels, quality_);
  } catch (const EImageError& e) {
    Report(tile, std::string("cannot encode the tile: ") + e.what());
    return {500, nullptr, e.what()};
  }
  auto value = std::make_shared<const std::string>(std::move(encoded));
  cache_.Insert(name, value);
  return {200, std::move(value), {}};
}

struct TTileServer::TImpl {
  TTileService& Service;
  TLogSink Log;
  TServerLimits Limits;
  std::mutex LogMutex;
  std::string CertificatePem;
  std::string PrivateKeyPem;
  std::string Error;

  std::mutex StateMutex;
  std::condition_variable StateChanged;
  bool StopRequested = false;
  MHD_Daemon* Daemon = nullptr;
  std::thread Watchdog;

  std::mutex ConnectionsMutex;
  std::set<TConnection*> Connections;
  std::map<std::string, size_t> PerAddress;  // open connections by address
  // Connections admitted but not yet opened, by address and time of
  // admission: the pool's threads accept at once, so without them two threads
  // could each admit the last free place. One the library fails to open never
  // registers, and is forgotten after kAdmissionLapse.
  std::multimap<std::string, TClock::time_point> Admitted;

  // Tile answers held back by DelayAnswers: the connection is suspended, not
  // the thread, so held answers do not queue behind each other.
  std::chrono::milliseconds Delay{0};
  std::string CacheControl;                                // sent with every tile; empty: none
  std::multimap<TClock::time_point, MHD_Connection*> Due;  // guarded by StateMutex
  std::thread Delayer;

  TImpl(TTileService& service, TLogSink log, TServerLimits limits)
      : Service(service), Log(std::move(log)), Limits(limits) {}

  static void* RequestLineArrived(void* cls, const char* uri, MHD_Connection*) {
    (void)cls;
    auto* request = new TRequest;
    request->Target = uri != nullptr ? uri : "";
    // The library copies each query parameter into the connection's memory,
    // where a few hundred of them leave no room even for an error answer, and
    // the connection ends unanswered. The routes read the query from the
    // target kept above, so the library is left an empty one: it splits the
    // query off after this call, in this same writable request buffer.
    if (uri != nullptr) {
      if (char* mark = const_cast<char*>(std::strchr(uri, '?')); mark != nullptr && mark[1] != '\0')
        mark[1] = '\0';
    }
    return request;
  }

  static MHD_Result Answer(MHD_Connection* connection, TRequest& request, const TTileAnswer& answer,
                           bool allow, const std::string& cacheControl = {}, bool close = false) {
    // The response shares the cached tile instead of copying it.
    auto* body = new TAnswerCache::TValue(answer.Body);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*body)->size(), const_cast<char*>((*body)->data()),
        [](void* cls) { delete static_cast<TAnswerCache::TValue*>(cls); }, body);
    if (response == nullptr) {
      delete body;
      return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
    if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (!cacheControl.empty() && answer.Status == 200)
      MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, cacheControl.c_str());
    request.Status = answer.Status;
    request.Bytes = request.Method == "HEAD" ? 0 : answer.Body->size();
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                  const char* version, const char* uploadData, size_t* uploadSize,
                                  void** requestCls) {
    (void)uploadData;
    auto& impl = *static_cast<TImpl*>(cls);
    auto* request = static_cast<TRequest*>(*requestCls);
    if (request == nullptr) {
      request = static_cast<TRequest*>(RequestLineArrived(cls, url, connection));
      *requestCls = request;
    }
    if (request->Method.empty()) {
      // The head has arrived and nothing of a body has been read. An answer
      // queued now ends the connection after it, which is what a refusal
      // wants; anything else is answered once the whole request is in, so
      // that the connection can stay open for the next one.
      request->Method = method != nullptr && *method != '\0' ? method : "-";
      request->Reads = request->Method == "GET" || request->Method == "HEAD";
      if (request->Target.size() > kMaxTargetLength)
        return Answer(connection, *request, TextAnswer(414, "URI too long\n"), false, {}, true);
      if (const char* refusal = RefusedHead(connection, *request, version))
        return Answer(connection, *request, TextAnswer(400, refusal), false, {}, true);
      return MHD_YES;
    }
    if (*uploadSize > 0) {
      // A body, which no route takes, is read and dropped up to a bound, so
      // that the connection stays usable for the next request.
      request->BodyBytes += *uploadSize;
      *uploadSize = 0;
      return request->BodyBytes > impl.Limits.MaxRequestBody ? MHD_NO : MHD_YES;
    }
    if (request->Held) {
      request->Held = false;
      return Answer(connection, *request, AnswerTarget(impl.Service, request->Target), false,
                    impl.CacheControl);
    }
    impl.RequestArrived(connection);
    if (!request->Reads) return Answer(connection, *request, TextAnswer(405, "Method not allowed\n"), true);
    if (impl.Hold(connection)) {
      request->Held = true;
      return MHD_YES;
    }
    return Answer(connection, *request, AnswerTarget(impl.Service, request->Target), false,
                  impl.CacheControl);
  }

  static void RequestDone(void* cls, MHD_Connection* connection, void** requestCls,
                          MHD_RequestTerminationCode) {
    auto& impl = *static_cast<TImpl*>(cls);
    auto* request = static_cast<TRequest*>(*requestCls);
    *requestCls = nullptr;
    if (request == nullptr) return;
    if (request->Status != 0 && impl.Log) impl.WriteLog(*request);
    delete request;
    impl.AwaitNextRequest(connection);
  }

  static void ConnectionEvent(void* cls, MHD_Connection* connection, void** socketCls,
                              MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<TImpl*>(cls);
    std::lock_guard lock(impl.ConnectionsMutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const MHD_ConnectionInfo* from =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      auto* watched = new TConnection;
      watched->Fd = info != nullptr ? info->connect_fd : -1;
      watched->Address = AddressKey(from != nullptr ? from->client_addr : nullptr);
      watched->Deadline = TClock::now() + impl.Limits.RequestTimeout;
      impl.Connections.insert(watched);
      ++impl.PerAddress[watched->Address];
      if (const auto admitted = impl.Admitted.find(watched->Address); admitted != impl.Admitted.end())
        impl.Admitted.erase(admitted);
      *socketCls = watched;
    } else {
      // Called before the library closes the socket, so the watchdog never
      // touches a descriptor that may already belong to someone else.
      auto* watched = static_cast<TConnection*>(*socketCls);
      if (watched == nullptr) return;
      impl.Connections.erase(watched);
      const auto held = impl.PerAddress.find(watched->Address);
      if (held != impl.PerAddress.end() && --held->second == 0) impl.PerAddress.erase(held);
      delete watched;
      *socketCls = nullptr;
    }
  }

  // Whether a new connection from address may be opened: within its
  // address's share, and, when the server is nearly full, only for an
  // address that holds few connections.
  static MHD_Result Admit(void* cls, const sockaddr* address, socklen_t) {
    auto& impl = *static_cast<TImpl*>(cls);
    const TServerLimits& limits = impl.Limits;
    const std::string key = AddressKey(address);
    const TClock::time_point now = TClock::now();
    std::lock_guard lock(impl.ConnectionsMutex);
    std::erase_if(impl.Admitted,
                  [&](const auto& admitted) { return now - admitted.second > kAdmissionLapse; });
    const auto held = impl.PerAddress.find(key);
    const size_t mine = (held == impl.PerAddress.end() ? 0 : held->second) + impl.Admitted.count(key);
    const size_t total = impl.Connections.size() + impl.Admitted.size();
    if ((limits.MaxConnectionsPerAddress != 0 && mine >= limits.MaxConnectionsPerAddress) ||
        total >= limits.MaxConnections)
      return MHD_NO;
    if (limits.MaxConnections - total <= limits.ReservedConnections && mine >= limits.FewConnections)
      return MHD_NO;
    impl.Admitted.emplace(key, now);
    return MHD_YES;
  }

  TConnection* Watched(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<TConnection*>(info->socket_context) : nullptr;
  }

  void RequestArrived(MHD_Connection* connection) {
    std::lock_guard lock(ConnectionsMutex);
    if (TConnection* watched = Watched(connection)) watched->AwaitingRequest = false;
  }

  void AwaitNextRequest(MHD_Connection* connection) {
    std::lock_guard lock(ConnectionsMutex);
    if (TConnection* watched = Watched(connection)) {
      watched->AwaitingRequest = true;
      watched->Deadline = TClock::now() + Limits.RequestTimeout;
    }
  }

  // Suspends the connection until its answer is due; false when answers are
  // not delayed or the server is stopping.
  bool Hold(MHD_Connection* connection) {
    if (Delay.count() == 0) return false;
    {
      std::lock_guard state(StateMutex);
      if (StopRequested) return false;
      MHD_suspend_connection(connection);
      Due.emplace(TClock::now() + Delay, connection);
    }
    StateChanged.notify_all();
    return true;
  }

  // Resumes each held connection when it is due, and every one still held when
  // the server stops, since the library must not stop with suspended ones.
  void ResumeWhenDue() {
    std::unique_lock state(StateMutex);
    while (!StopRequested) {
      if (Due.empty()) {
        StateChanged.wait(state);
      } else if (TClock::now() >= Due.begin()->first) {
        MHD_resume_connection(Due.begin()->second);
        Due.erase(Due.begin());
      } else {
        StateChanged.wait_until(state, Due.begin()->first);
      }
    }
    for (const auto& held : Due) MHD_resume_connection(held.second);
    Due.clear();
  }

  // The library's own time-out only counts silence, so a client that sends a
  // byte now and then could hold its connection for ever; past the request
  // deadline its socket is shut down and the library closes it.
  void WatchHeaderDeadlines() {
    std::unique_lock state(StateMutex);
    while (!StateChanged.wait_for(state, std::chrono::milliseconds(250), [this] { return StopRequested; })) {
      const auto now = TClock::now();
      std::lock_guard lock(ConnectionsMutex);
      for (TConnection* watched : Connections) {
        if (watched->AwaitingRequest && watched->Fd >= 0 && now > watched->Deadline) {
          ::shutdown(watched->Fd, SHUT_RDWR);
          watched->AwaitingRequest = false;
        }
      }
    }
  }

  void WriteLog(const TRequest& request) {
    const double ms = std::chrono::duration<double, std::milli>(TClock::now() - request.Start).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f ms", ms);
    const std::string line = Printable(request.Method) + ' ' + Printable(request.Target) + ' ' +
                             std::to_string(request.Status) + ' ' + std::to_string(request.Bytes) + " B " +
                             took;
    std::lock_guard lock(LogMutex);
    Log(line);
  }

  // A listening socket for host:port; -1 with Error set when none could be made.
  int Listen(const std::string& host, int port, bool& v6) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
      Error = "cannot resolve the listen address";
      return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      const int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      v6 = a->ai_family == AF_INET6;
    }
    ::freeaddrinfo(found);
    if (fd < 0) Error = "address in use or not available";
    return fd;
  }
};

TTileServer::TTileServer(TTileService& service, TLogSink log, TServerLimits limits)
    : impl_(std::make_unique<TImpl>(service, std::move(log), limits)) {}

TTileServer::~TTileServer() { Stop(); }

void TTileServer::UseTls(std::string certificatePem, std::string privateKeyPem) {
  impl_->CertificatePem = std::move(certificatePem);
  impl_->PrivateKeyPem = std::move(privateKeyPem);
}

bool TTileServer::UsesTls() const { return !impl_->CertificatePem.empty(); }

void TTileServer::DelayAnswers(std::chrono::milliseconds delay) { impl_->Delay = delay; }

void TTileServer::SetMaxAge(int seconds) {
  impl_->CacheControl = seconds > 0 ? "max-age=" + std::to_string(seconds) : std::string();
}

int TTileServer::Bind(const std::string& host, int port) {
  TImpl& impl = *impl_;
  std::lock_guard state(impl.StateMutex);
  if (impl.Daemon != nullptr || impl.StopRequested) {
    impl.Error = "the server is already bound or stopped";
    return -1;
  }
  bool v6 = false;
  const int fd = impl.Listen(host, port, v6);
  if (fd < 0) return -1;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const int boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (v6) flags |= MHD_USE_IPv6;
  if (impl.Delay.count() > 0) flags |= MHD_ALLOW_SUSPEND_RESUME;
  MHD_OptionItem tls[] = {
      {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}};
  if (UsesTls()) {
    flags |= MHD_USE_TLS;
    tls[0] = {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(impl.CertificatePem.c_str())};
    tls[1] = {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(impl.PrivateKeyPem.c_str())};
  }
  const auto& limits = impl.Limits;
  impl.Daemon = MHD_start_daemon(
      flags, 0, &TImpl::Admit, &impl, &TImpl::HandleRequest, &impl,  //
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd), MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned>(limits.Threads), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(limits.ConnectionMemory),
      // The library splits its limit evenly between its threads, so that one
      // thread's share could fill up while the others have room; Admit keeps
      // the real count over all of them.
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.MaxConnections * limits.Threads),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.IdleTimeout.count()),
      MHD_OPTION_URI_LOG_CALLBACK, &TImpl::RequestLineArrived, &impl, MHD_OPTION_NOTIFY_COMPLETED,
      &TImpl::RequestDone, &impl, MHD_OPTION_NOTIFY_CONNECTION, &TImpl::ConnectionEvent, &impl,
      MHD_OPTION_ARRAY, tls, MHD_OPTION_END);
  if (impl.Daemon == nullptr) {
    ::close(fd);
    impl.Error =
        UsesTls() ? "cannot serve TLS with this certificate and key" : "cannot start the HTTP server";
    return -1;
  }
  impl.Watchdog = std::thread([&impl] { impl.WatchHeaderDeadlines(); });
  if (impl.Delay.count() > 0) impl.Delayer = std::thread([&impl] { impl.ResumeWhenDue(); });
  return boundPort;
}

bool TTileServer::Run() {
  std::unique_lock state(impl_->StateMutex);
  if (impl_->Daemon == nullptr && !impl_->StopRequested) return false;
  impl_->StateChanged.wait(state, [this] { return impl_->StopRequested; });
  return true;
}

void TTileServer::Stop() {
  MHD_Daemon* daemon = nullptr;
  std::thread watchdog;
  std::thread delayer;
  {
    std::lock_guard state(impl_->StateMutex);
    impl_->StopRequested = true;
    daemon = std::exchange(impl_->Daemon, nullptr);
    watchdog = std::move(impl_->Watchdog);
    delayer = std::move(impl_->Delayer);
  }
  impl_->StateChanged.notify_all();
  if (watchdog.joinable()) watchdog.join();
  if (delayer.joinable()) delayer.join();
  if (daemon != nullptr) MHD_stop_daemon(daemon);
}

bool TTileServer::IsRunning() const {
  std::lock_guard state(impl_->StateMutex);
  return impl_->Daemon != nullptr;
}

const std::string& TTileServer::LastError() const { return impl_->Error; }

std::string ListenUrl(const std::string& host, int port, bool tls) {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

}  // namespace tileserver
