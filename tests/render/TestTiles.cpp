#include "tests/render/TestTiles.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <stdexcept>

#include "UnitGMaps/Settings.h"
#include "platform/Sleep.h"

namespace satview::test {

std::string EncodeTile(const std::function<uint32_t(int, int)>& pixel) {
  constexpr int kSide = 256;
  std::vector<uint8_t> rgb(kSide * kSide * 3);
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      const uint32_t c = pixel(i, j);
      uint8_t* p = &rgb[(j * kSide + i) * 3];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
    }
  }
  // The input is always valid, so libjpeg's default error exit (which ends
  // the process) is never reached.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kSide;
  cinfo.image_height = kSide;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &rgb[cinfo.next_scanline * kSide * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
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
