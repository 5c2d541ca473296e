// The settings text parser on any bytes: it either accepts them or raises
// ESettingsError, and no message it raises ever holds the password of a
// ProxyPassword line put before or after them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/Settings.h"

using namespace satview;

namespace {

constexpr std::string_view kMarker = "Pw7MarkerQ";

void Check(const std::string& text) {
  try {
    const TSettingsText parsed = ParseSettingsText(text, "fuzz.conf");
    for (const std::string* host : {&parsed.Settings.TileServerHost, &parsed.Settings.ProxyServer})
      for (unsigned char c : *host)
        if (c < 0x20 || c == 0x7f || c == ' ') std::abort();
  } catch (const ESettingsError& error) {
    if (std::string_view(error.what()).find(kMarker) != std::string_view::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // An input that spells the marker itself may see it echoed as a key.
  if (input.find(kMarker) != std::string::npos) return 0;
  const std::string secret = "ProxyPassword=" + std::string(kMarker) + "\n";
  Check(input);
  Check(secret + input);
  Check(input + "\n" + secret);
  return 0;
}
