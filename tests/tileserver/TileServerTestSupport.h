#pragma once

#include "tiles/TileAddress.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/tileserver/TileServer.h"
#include "tools/tileserver/WorldImage.h"

namespace tileserver_test {

using namespace ::tileserver;

// The world picture the server uses by default, decoded once per test run.
const TWorldImage& EarthImage();

// A tile server running in this process on a free loopback port, with its
// request log kept in memory. Stops in its destructor.
class TServerUnderTest {
 public:
  explicit TServerUnderTest(TServerLimits limits = {},
                            std::chrono::milliseconds answerDelay = std::chrono::milliseconds(0),
                            int maxAgeSeconds = 0);
  // Serves the tiles of another service instead of the world picture.
  explicit TServerUnderTest(std::unique_ptr<TTileService> service, TServerLimits limits = {},
                            std::chrono::milliseconds answerDelay = std::chrono::milliseconds(0),
                            int maxAgeSeconds = 0);
  ~TServerUnderTest();
  TServerUnderTest(const TServerUnderTest&) = delete;
  TServerUnderTest& operator=(const TServerUnderTest&) = delete;

  int Port() const { return port_; }
  TTileService& Service() { return *service_; }
  // The log lines written so far, each ended by a newline.
  std::string Log();

 private:
  std::unique_ptr<TTileService> service_;
  std::mutex logMutex_;
  std::string log_;
  TTileServer server_;
  int port_ = -1;
  std::thread thread_;
};

// What an HTTP client got for a GET of a path; Status -1 when no answer came.
struct TFetched {
  int Status = -1;
  std::string ContentType;
  std::string Body;
};
TFetched FetchPath(int port, const std::string& path);

struct TRawAnswer {
  int Status = -1;   // -1 when no status line arrived
  std::string Head;  // status line and headers
  std::string Body;
};

// Sends each request on one fresh connection to 127.0.0.1:port, the next one
// after the answer to the previous one (body as long as its Content-Length, none
// after HEAD) is complete. Stops early when the server closes or a few seconds
// pass without a complete answer; missing answers have Status -1.
std::vector<TRawAnswer> RawConversation(int port, const std::vector<std::string>& requests,
                                        bool head = false);

// One request on a fresh connection.
TRawAnswer RawExchange(int port, const std::string& request, bool head = false);

// A request with the given method and target, a Host header, and the body
// (with its Content-Length) when there is one.
std::string MakeRequest(const std::string& method, const std::string& target, const std::string& body = "");

}  // namespace tileserver_test
