/*
 * Takes host and port text apart and checks its pieces; no name is resolved here. SplitHostPort
 * cuts at the last colon and lets ParsePort decide whether the rest is a port. The other functions
 * stand alone, and nothing keeps state between calls.
 */
#include "base/HostPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <string>

namespace satview {

std::optional<int> ParsePort(std::string_view text) {
  // At most five digits can reach from_chars, so the value stays below 100000 and cannot overflow
  // an int.
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

THostPort SplitHostPort(std::string_view hostAndPort, int defaultPort) {
  THostPort result{std::string(hostAndPort), defaultPort};
  const size_t colon = hostAndPort.rfind(':');
  if (colon == std::string_view::npos) return result;
  const size_t close = hostAndPort.rfind(']');
  if (close != std::string_view::npos && close > colon) return result;  // "[v6]" without a port
  if (std::optional<int> port = ParsePort(hostAndPort.substr(colon + 1))) {
    result.Host = std::string(hostAndPort.substr(0, colon));
    result.Port = *port;
  }
  return result;
}

std::string StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool IsIpv6Address(std::string_view text) {
  // The longest text form of an IPv6 address has 45 characters (INET6_ADDRSTRLEN without its
  // terminator).
  if (text.empty() || text.size() > 45) return false;
  in6_addr address;
  // The copy supplies the terminating zero that inet_pton needs.
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

}  // namespace satview
