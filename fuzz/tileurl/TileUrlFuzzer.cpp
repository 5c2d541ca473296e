// The tile URL template parser on any bytes (the first line is the template,
// the second the comma list of subdomains): it either refuses the template
// with ETileUrlTemplateError, or every URL it expands is a plain http(s) URL
// with no blank or control character, at the coarsest and the finest zoom (a
// file template: an absolute path without control characters, as is the path
// of an MBTiles URL that is taken).
// The same template with a password written into it as user-info is always
// refused, and the message never repeats that password.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/TileUrlTemplate.h"

using namespace satview;

namespace {

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

void CheckUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) std::abort();
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) std::abort();
}

// A path may hold blanks (written %20), never a control character.
void CheckPath(const std::string& path) {
  if (path.empty() || path.front() != '/') std::abort();
  for (unsigned char c : path)
    if (c < ' ' || c == 0x7f) std::abort();
}

constexpr std::string_view kPassword = "Qq8PwMark";

// text with "user:password@" put in front of its host, or nothing when text
// has no scheme to put it after.
std::optional<std::string> WithUserInfo(std::string_view text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, scheme + 3)) + "alice:" + std::string(kPassword) + "@" +
         std::string(text.substr(scheme + 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view text = input.substr(0, newline);
  std::vector<std::string> subdomains;
  if (newline != std::string_view::npos) subdomains = SplitCommas(input.substr(newline + 1));
  try {
    const TTileUrlTemplate url = ParseTileUrlTemplate(text, subdomains);
    const int32_t last = (int32_t{1} << kMaxDepth) - 1;
    for (const TTileId& tile :
         {TTileId::AtDepth(0, 0, 0), TTileId::AtDepth(kMaxDepth, last, last), TTileId::AtDepth(7, 100, 3)})
      url.File() ? CheckPath(url.Expand(tile)) : CheckUrl(url.Expand(tile));
  } catch (const ETileUrlTemplateError&) {
  }
  try {
    CheckPath(ParseMBTilesUrl(text));
  } catch (const ETileUrlTemplateError&) {
  }
  if (input.find(kPassword) != std::string_view::npos) return 0;
  if (const std::optional<std::string> secret = WithUserInfo(text)) {
    try {
      ParseTileUrlTemplate(*secret, subdomains);
      std::abort();  // a template with credentials in it must never be taken
    } catch (const ETileUrlTemplateError& error) {
      if (std::string_view(error.what()).find(kPassword) != std::string_view::npos) std::abort();
    }
  }
  return 0;
}
