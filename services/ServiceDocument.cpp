#include "services/ServiceDocument.h"

#include <charconv>
#include <cmath>

#include "base/Text.h"

namespace satview {

void FailDocument(std::string_view document, std::string_view what) {
  throw EServiceDocument(std::string(document) + ": " + std::string(what));
}

TGeoRect CheckedBounds(std::string_view document, std::string_view field, double west, double south,
                       double east, double north) {
  const auto fail = [&](std::string_view why) {
    FailDocument(document, std::string(field) + " " + std::string(why));
  };
  for (double v : {west, south, east, north})
    if (!std::isfinite(v)) fail("holds a number that is not finite");
  if (west < -180 || east > 180 || west > 180 || east < -180) fail("has a longitude outside -180..180");
  if (south < -90 || north > 90 || south > 90 || north < -90) fail("has a latitude outside -90..90");
  if (south > north) fail("has its south above its north");
  return {west, south, east, north};
}

std::optional<double> ParseDocumentNumber(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> ParseDocumentInteger(std::string_view text, long long min, long long max) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return std::nullopt;
  return value;
}

std::string PercentEncoded(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string QueryStart(std::string url) {
  if (url.find('?') == std::string::npos)
    url += '?';
  else if (url.back() != '?' && url.back() != '&')
    url += '&';
  return url;
}

std::string QuotedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + QuoteForMessage(name);
  return list.empty() ? "none" : list;
}

std::string FormatDocumentNumber(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace satview
