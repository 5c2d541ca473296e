#include "tests/render/TestTiles.h"

#include <stdexcept>

#include "UnitGMaps/Settings.h"
#include "tests/support/TestJpeg.h"
#include "platform/Sleep.h"

namespace satview::test {

std::string EncodeTile(const std::function<uint32_t(int, int)>& pixel) {
  return EncodeTestJpeg(256, 256, pixel);
}

std::string SolidTile(uint32_t rgb) {
  return EncodeTile([rgb](int, int) { return rgb; });
}

std::string Answer200(const std::string& body, const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Answer404() {
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
}

std::string RequestedKey(const std::string& request) {
  const size_t at = request.find("&t=");
  if (at == std::string::npos) return "";
  const size_t end = request.find_first_of(" \r\n", at);
  return request.substr(at + 3, end - at - 3);
}

ScriptedTileSource::ScriptedTileSource(Body body)
    : body_(std::move(body)), peer_(ScriptedPeer::Responder([this](const std::string& request) {
        const std::string key = RequestedKey(request);
        {
          std::lock_guard lock(mutex_);
          keys_.push_back(key);
        }
        const std::string body = body_(key);
        ScriptedAnswer answer;
        answer.bytes = body.empty() ? Answer404() : Answer200(body);
        return answer;
      })) {
  TSettings settings;
  settings.TileServerHost = peer_.HostPort();
  InstallSettings(settings);
}

ScriptedTileSource::~ScriptedTileSource() = default;

std::vector<std::string> ScriptedTileSource::Keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

PauseCounter::PauseCounter() {
  SetSleepHook([this](unsigned ms) {
    ++count_;
    last_ = ms;
  });
}

PauseCounter::~PauseCounter() { SetSleepHook({}); }

}  // namespace satview::test
