/*
 * Runs a tile server inside the test process and talks to it over loopback, through an ordinary
 * HTTP client or through a raw socket that shows the head and body as received. The server wrapper
 * binds, starts the serving thread and returns only once the server runs, so its port can be used
 * at once; its destructor stops the server and then joins the thread. Log lines collect in one
 * string guarded by a mutex. Raw conversations gather bytes in a buffer, cut it where an answer
 * ends and keep the rest for the next one.
 */
#include "tests/tileserver/TileServerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "tools/tileserver/ServerOptions.h"

namespace tileserver_test {

const TWorldImage& EarthImage() {
  static const TWorldImage image = LoadWorldImage(kDefaultWorldImage);
  return image;
}

TServerUnderTest::TServerUnderTest(TServerLimits limits, std::chrono::milliseconds answerDelay,
                                   int maxAgeSeconds)
    : TServerUnderTest(std::make_unique<TTileService>(TTileRenderer(EarthImage(), 85)), limits, answerDelay,
                       maxAgeSeconds) {}

TServerUnderTest::TServerUnderTest(std::unique_ptr<TTileService> service, TServerLimits limits,
                                   std::chrono::milliseconds answerDelay, int maxAgeSeconds)
    : service_(std::move(service)),
      server_(
          *service_,
          [this](const std::string& line) {
            // The logger may run on a server thread while a test calls Log(), so both take this
            // mutex.
            std::lock_guard lock(logMutex_);
            log_ += line + "\n";
          },
          limits) {
  server_.DelayAnswers(answerDelay);
  server_.SetMaxAge(maxAgeSeconds);
  // Port 0 lets the system pick a free port, so servers in parallel tests do not collide.
  port_ = server_.Bind("127.0.0.1", 0);
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.Run(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.IsRunning()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      // The destructor does not run when a constructor throws, and destroying a joinable
      // std::thread terminates the process, so the thread is stopped and joined here.
      server_.Stop();
      thread_.join();
      throw std::runtime_error("the tile server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TServerUnderTest::~TServerUnderTest() {
  server_.Stop();
  thread_.join();
}

std::string TServerUnderTest::Log() {
  std::lock_guard lock(logMutex_);
  return log_;
}

namespace {

class TSocket {
 public:
  TSocket() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {}
  ~TSocket() {
    // Runs on each way out of RawConversation, including its throws after the socket was made.
    if (fd_ >= 0) close(fd_);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

namespace {

// Where the answer that starts the buffer ends, or npos while it is incomplete.
size_t AnswerEnd(const std::string& all, bool head) {
  const size_t headEnd = all.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::string::npos;
  size_t length = 0;
  const std::string headText = all.substr(0, headEnd);
  const size_t at = headText.find("\r\nContent-Length: ");
  // 18 is the length of the searched text with its leading line break. A head ending at offset 40
  // with a length of 5 gives 40 + 4 + 5 = 49. After HEAD the announced length is ignored, because
  // no body follows.
  if (!head && at != std::string::npos) length = std::stoul(headText.substr(at + 18));
  const size_t end = headEnd + 4 + length;
  return end <= all.size() ? end : std::string::npos;
}

// Without a blank line the whole text becomes Head and Body stays empty. "HTTP/1.1 200 OK" yields
// 200 from the three characters at offset 9; anything but digits there leaves Status at -1.
TRawAnswer SplitAnswer(const std::string& text) {
  TRawAnswer answer;
  const size_t headEnd = text.find("\r\n\r\n");
  answer.Head = text.substr(0, headEnd);
  if (headEnd != std::string::npos) answer.Body = text.substr(headEnd + 4);
  if (answer.Head.rfind("HTTP/1.1 ", 0) == 0 && answer.Head.size() >= 12) {
    const std::string code = answer.Head.substr(9, 3);
    if (code.find_first_not_of("0123456789") == std::string::npos) answer.Status = std::stoi(code);
  }
  return answer;
}

}  // namespace

std::vector<TRawAnswer> RawConversation(int port, const std::vector<std::string>& requests, bool head) {
  TSocket sock;
  if (sock.Fd() < 0) throw std::runtime_error("socket() failed");
  // Limits each single send or recv to five seconds; the loop below has its own ten-second limit
  // per answer.
  timeval limit{5, 0};
  setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(sock.Fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot connect to the tile server");

  std::vector<TRawAnswer> answers(requests.size());
  std::string pending;
  bool closed = false;
  for (size_t i = 0; i < requests.size() && !closed; ++i) {
    const std::string& request = requests[i];
    size_t sent = 0;
    while (sent < request.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process.
      const ssize_t n = send(sock.Fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may close early on a bad request
      sent += static_cast<size_t>(n);
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t end = std::string::npos;
    char buf[8192];
    while ((end = AnswerEnd(pending, head)) == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp) {
      const ssize_t n = recv(sock.Fd(), buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
    // An incomplete answer is still split, so a status line that did arrive is reported.
    answers[i] = SplitAnswer(end == std::string::npos ? pending : pending.substr(0, end));
    pending = end == std::string::npos ? "" : pending.substr(end);
    if (end == std::string::npos) break;
  }
  return answers;
}

TRawAnswer RawExchange(int port, const std::string& request, bool head) {
  return RawConversation(port, {request}, head).front();
}

std::string MakeRequest(const std::string& method, const std::string& target, const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

TFetched FetchPath(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(30));
  TFetched fetched;
  // The result is empty only when no answer came; a 404 or 500 still fills all three fields.
  if (auto res = client.Get(path.c_str())) {
    fetched.Status = res->status;
    fetched.ContentType = res->get_header_value("Content-Type");
    fetched.Body = res->body;
  }
  return fetched;
}

}  // namespace tileserver_test
