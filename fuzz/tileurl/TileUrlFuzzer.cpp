// The tile URL template parser on any bytes (the first line is the template,
// the second the comma list of subdomains): it either refuses the template
// with ETileUrlTemplateError, whose message never repeats the user-info of the
// URL, or every URL it expands is a plain http(s) URL with no blank or control
// character, at the coarsest and the finest zoom.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "UnitGMaps/TileUrlTemplate.h"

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

// What stands between "://" and the first "@" of the authority, when there is one.
std::string_view UserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view rest = url.substr(scheme + 3);
  const size_t end = rest.find_first_of("/?#");
  const size_t at = rest.substr(0, end).rfind('@');
  return at == std::string_view::npos ? std::string_view{} : rest.substr(0, at);
}

void CheckUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) std::abort();
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) std::abort();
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
    for (const TTileId& tile : {TTileId::AtDepth(0, 0, 0), TTileId::AtDepth(kMaxDepth, last, last),
                                TTileId::AtDepth(7, 100, 3)})
      CheckUrl(url.Expand(tile));
  } catch (const ETileUrlTemplateError& error) {
    const std::string_view userInfo = UserInfo(text);
    if (userInfo.size() >= 4 && std::string_view(error.what()).find(userInfo) != std::string_view::npos)
      std::abort();
  }
  return 0;
}
