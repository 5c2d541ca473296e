#include "tools/tileserver/TileServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "tiles/TileAddress.h"
#include "tools/tileserver/JpegCodec.h"
#include "tools/tileserver/PngCodec.h"
#include "tools/tileserver/TileRoutes.h"

using namespace satview;

namespace {

using TClock = std::chrono::steady_clock;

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
  size_t BodyBytes = 0;
  int Status = 0;  // 0 until an answer is queued
  size_t Bytes = 0;
  bool Held = false;  // suspended by DelayAnswers, answered when resumed
};

// One open connection and the time by which the head of its next request
// must have arrived.
struct TConnection {
  int Fd = -1;
  bool AwaitingHead = true;
  TClock::time_point Deadline;
};

}  // namespace

TTileService::TTileService(TTileRenderer renderer, size_t cacheTiles)
    : renderer_(std::move(renderer)), cache_(cacheTiles) {}

TTileCache::TValue TTileService::GetTile(std::string_view key) {
  const auto tile = ParseTileKey(key);
  if (!tile) return nullptr;
  return GetTile(*tile, TTileFormat::Jpeg);
}

TTileCache::TValue TTileService::GetTile(const TTileId& tile, TTileFormat format) {
  if (!tile.Valid()) return nullptr;
  const std::string name = TileKey(tile) + (format == TTileFormat::Png ? ".png" : "");
  if (auto hit = cache_.Find(name)) return hit;
  const TRgbImage pixels = renderer_.RenderPixels(tile.Depth(), tile.X, tile.Y);
  auto value = std::make_shared<const std::string>(format == TTileFormat::Png ? EncodePng(pixels)
                                                                              : EncodeJpeg(pixels, renderer_.Quality()));
  cache_.Insert(name, value);
  return value;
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

  // Tile answers held back by DelayAnswers: the connection is suspended, not
  // the thread, so held answers do not queue behind each other.
  std::chrono::milliseconds Delay{0};
  std::string CacheControl;  // sent with every tile; empty: none
  std::multimap<TClock::time_point, MHD_Connection*> Due;  // guarded by StateMutex
  std::thread Delayer;

  TImpl(TTileService& service, TLogSink log, TServerLimits limits)
      : Service(service), Log(std::move(log)), Limits(limits) {}

  static void* RequestLineArrived(void* cls, const char* uri, MHD_Connection*) {
    (void)cls;
    auto* request = new TRequest;
    request->Target = uri != nullptr ? uri : "";
    return request;
  }

  static MHD_Result Answer(MHD_Connection* connection, TRequest& request, const TTileAnswer& answer, bool allow,
                           const std::string& cacheControl = {}) {
    // The response shares the cached tile instead of copying it.
    auto* body = new TTileCache::TValue(answer.Body);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*body)->size(), const_cast<char*>((*body)->data()),
        [](void* cls) { delete static_cast<TTileCache::TValue*>(cls); }, body);
    if (response == nullptr) {
      delete body;
      return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
    if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (!cacheControl.empty() && answer.Status == 200)
      MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, cacheControl.c_str());
    request.Status = answer.Status;
    request.Bytes = request.Method == "HEAD" ? 0 : answer.Body->size();
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                  const char* version, const char* uploadData, size_t* uploadSize, void** requestCls) {
    (void)version;
    (void)uploadData;
    auto& impl = *static_cast<TImpl*>(cls);
    auto* request = static_cast<TRequest*>(*requestCls);
    if (request == nullptr) {
      request = static_cast<TRequest*>(RequestLineArrived(cls, url, connection));
      *requestCls = request;
    }
    if (request->Method.empty()) {
      request->Method = method != nullptr && *method != '\0' ? method : "-";
      impl.HeadArrived(connection);
      if (request->Target.size() > kMaxTargetLength)
        return Answer(connection, *request, TextAnswer(414, "URI too long\n"), false);
      if (request->Method == "GET" || request->Method == "HEAD") {
        if (impl.Hold(connection)) {
          request->Held = true;
          return MHD_YES;
        }
        return Answer(connection, *request, AnswerTarget(impl.Service, request->Target), false, impl.CacheControl);
      }
      // Any body is read and dropped first, so that the connection stays
      // usable for the next request.
      return MHD_YES;
    }
    if (request->Held) {
      request->Held = false;
      return Answer(connection, *request, AnswerTarget(impl.Service, request->Target), false, impl.CacheControl);
    }
    if (*uploadSize > 0) {
      request->BodyBytes += *uploadSize;
      *uploadSize = 0;
      return request->BodyBytes > impl.Limits.MaxRequestBody ? MHD_NO : MHD_YES;
    }
    return Answer(connection, *request, TextAnswer(405, "Method not allowed\n"), true);
  }

  static void RequestDone(void* cls, MHD_Connection* connection, void** requestCls, MHD_RequestTerminationCode) {
    auto& impl = *static_cast<TImpl*>(cls);
    auto* request = static_cast<TRequest*>(*requestCls);
    *requestCls = nullptr;
    if (request == nullptr) return;
    if (request->Status != 0 && impl.Log) impl.WriteLog(*request);
    delete request;
    impl.AwaitNextHead(connection);
  }

  static void ConnectionEvent(void* cls, MHD_Connection* connection, void** socketCls,
                              MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<TImpl*>(cls);
    std::lock_guard lock(impl.ConnectionsMutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      auto* watched = new TConnection;
      watched->Fd = info != nullptr ? info->connect_fd : -1;
      watched->Deadline = TClock::now() + impl.Limits.HeaderTimeout;
      impl.Connections.insert(watched);
      *socketCls = watched;
    } else {
      // Called before the library closes the socket, so the watchdog never
      // touches a descriptor that may already belong to someone else.
      auto* watched = static_cast<TConnection*>(*socketCls);
      impl.Connections.erase(watched);
      delete watched;
      *socketCls = nullptr;
    }
  }

  TConnection* Watched(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<TConnection*>(info->socket_context) : nullptr;
  }

  void HeadArrived(MHD_Connection* connection) {
    std::lock_guard lock(ConnectionsMutex);
    if (TConnection* watched = Watched(connection)) watched->AwaitingHead = false;
  }

  void AwaitNextHead(MHD_Connection* connection) {
    std::lock_guard lock(ConnectionsMutex);
    if (TConnection* watched = Watched(connection)) {
      watched->AwaitingHead = true;
      watched->Deadline = TClock::now() + Limits.HeaderTimeout;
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
  // byte now and then could hold its connection for ever; past the header
  // deadline its socket is shut down and the library closes it.
  void WatchHeaderDeadlines() {
    std::unique_lock state(StateMutex);
    while (!StateChanged.wait_for(state, std::chrono::milliseconds(250), [this] { return StopRequested; })) {
      const auto now = TClock::now();
      std::lock_guard lock(ConnectionsMutex);
      for (TConnection* watched : Connections) {
        if (watched->AwaitingHead && watched->Fd >= 0 && now > watched->Deadline) {
          ::shutdown(watched->Fd, SHUT_RDWR);
          watched->AwaitingHead = false;
        }
      }
    }
  }

  void WriteLog(const TRequest& request) {
    const double ms = std::chrono::duration<double, std::milli>(TClock::now() - request.Start).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f ms", ms);
    const std::string line = Printable(request.Method) + ' ' + Printable(request.Target) + ' ' +
                             std::to_string(request.Status) + ' ' + std::to_string(request.Bytes) + " B " + took;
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
  MHD_OptionItem tls[] = {{MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}};
  if (UsesTls()) {
    flags |= MHD_USE_TLS;
    tls[0] = {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(impl.CertificatePem.c_str())};
    tls[1] = {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(impl.PrivateKeyPem.c_str())};
  }
  const auto& limits = impl.Limits;
  impl.Daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &TImpl::HandleRequest, &impl,  //
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(limits.Threads),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(limits.ConnectionMemory),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.MaxConnections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits.MaxConnectionsPerAddress),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.IdleTimeout.count()),
      MHD_OPTION_URI_LOG_CALLBACK, &TImpl::RequestLineArrived, &impl,
      MHD_OPTION_NOTIFY_COMPLETED, &TImpl::RequestDone, &impl,
      MHD_OPTION_NOTIFY_CONNECTION, &TImpl::ConnectionEvent, &impl,
      MHD_OPTION_ARRAY, tls, MHD_OPTION_END);
  if (impl.Daemon == nullptr) {
    ::close(fd);
    impl.Error = UsesTls() ? "cannot serve TLS with this certificate and key" : "cannot start the HTTP server";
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
  return std::string(tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
