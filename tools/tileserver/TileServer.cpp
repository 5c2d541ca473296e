#include "tools/tileserver/TileServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace {

using TClock = std::chrono::steady_clock;

// When the request now being served on this thread arrived; the logger runs on
// the same thread right after the answer is written.
thread_local TClock::time_point tRequestStart{};

constexpr size_t kMaxRequestBody = 64 * 1024;

void AnswerText(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

bool IsOnly(const httplib::Request& req, const char* name, const char* expected) {
  return req.get_param_value_count(name) == 1 && req.get_param_value(name) == expected;
}

void AnswerGet(TTileService& service, const httplib::Request& req, httplib::Response& res) {
  if (req.path != "/kh") return AnswerText(res, 404, "Not found: no such path\n");
  if (!IsOnly(req, "n", "404") || !IsOnly(req, "v", "9") || req.get_param_value_count("t") != 1)
    return AnswerText(res, 404, "Not found: the query must be n=404&v=9&t=KEY\n");
  const auto tile = service.GetTile(req.get_param_value("t"));
  if (!tile) return AnswerText(res, 404, "Not found: no such tile key\n");
  res.status = 200;
  res.set_content(*tile, "image/jpeg");
}

void AnswerMethodNotAllowed(httplib::Response& res) {
  res.set_header("Allow", "GET, HEAD");
  AnswerText(res, 405, "Method not allowed\n");
}

bool CarriesBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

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

}  // namespace

TTileService::TTileService(TTileRenderer renderer, size_t cacheTiles)
    : renderer_(std::move(renderer)), cache_(cacheTiles) {}

TTileCache::TValue TTileService::GetTile(std::string_view key) {
  const std::string name(key);
  if (auto hit = cache_.Find(name)) return hit;
  auto jpeg = renderer_.RenderTile(key);
  if (!jpeg) return nullptr;
  auto value = std::make_shared<const std::string>(std::move(*jpeg));
  cache_.Insert(name, value);
  return value;
}

struct TTileServer::TImpl {
  TTileService& Service;
  TLogSink Log;
  std::mutex LogMutex;
  httplib::Server Http;

  std::mutex StateMutex;
  bool StopRequested = false;
  std::atomic<bool> Serving{false};

  TImpl(TTileService& service, TLogSink log) : Service(service), Log(std::move(log)) {}

  void WriteLog(const httplib::Request& req, const httplib::Response& res) {
    std::string took = "-";
    if (tRequestStart != TClock::time_point{}) {
      const double ms =
          std::chrono::duration<double, std::milli>(TClock::now() - tRequestStart).count();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f ms", ms);
      took = buf;
    }
    tRequestStart = TClock::time_point{};
    const size_t bytes = req.method == "HEAD" ? 0 : res.body.size();
    const std::string line = Printable(req.method) + ' ' + Printable(req.target) + ' ' +
                             std::to_string(res.status) + ' ' + std::to_string(bytes) + " B " + took;
    std::lock_guard lock(LogMutex);
    Log(line);
  }
};

TTileServer::TTileServer(TTileService& service, TLogSink log)
    : impl_(std::make_unique<TImpl>(service, std::move(log))) {
  TImpl& impl = *impl_;
  impl.Http.set_payload_max_length(kMaxRequestBody);
  impl.Http.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    tRequestStart = TClock::now();
    if (req.method == "GET" || req.method == "HEAD") {
      AnswerGet(impl.Service, req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A body must be read off the connection before the next request on it can
    // be parsed, so such requests go through httplib's own reading below.
    if (CarriesBody(req)) return httplib::Server::HandlerResponse::Unhandled;
    AnswerMethodNotAllowed(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
    AnswerMethodNotAllowed(res);
  };
  // [\s\S] rather than '.', which would not match a decoded newline.
  const std::string anyPath = R"([\s\S]*)";
  impl.Http.Post(anyPath, notAllowed);
  impl.Http.Put(anyPath, notAllowed);
  impl.Http.Patch(anyPath, notAllowed);
  impl.Http.Delete(anyPath, notAllowed);
  impl.Http.Options(anyPath, notAllowed);
  impl.Http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        AnswerText(res, 500, "Internal error\n");
      });
  impl.Http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) AnswerText(res, res.status, "Bad request\n");
  });
  if (impl.Log)
    impl.Http.set_logger(
        [&impl](const httplib::Request& req, const httplib::Response& res) { impl.WriteLog(req, res); });
}

TTileServer::~TTileServer() { Stop(); }

int TTileServer::Bind(const std::string& host, int port) {
  if (port == 0) return impl_->Http.bind_to_any_port(host);
  return impl_->Http.bind_to_port(host, port) ? port : -1;
}

bool TTileServer::Run() {
  {
    std::lock_guard lock(impl_->StateMutex);
    if (impl_->StopRequested) return true;
    impl_->Serving = true;
  }
  const bool ok = impl_->Http.listen_after_bind();
  impl_->Serving = false;
  return ok;
}

void TTileServer::Stop() {
  {
    std::lock_guard lock(impl_->StateMutex);
    impl_->StopRequested = true;
  }
  // Run() may be between its start and httplib's accept loop, where a stop is
  // not yet seen; repeat until it has returned.
  while (impl_->Serving) {
    impl_->Http.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool TTileServer::IsRunning() const { return impl_->Http.is_running(); }

std::string ListenUrl(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
