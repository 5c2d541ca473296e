#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace satview {

// A decimal port number 1..65535 (digits only, no sign or blank), or nullopt.
std::optional<int> ParsePort(std::string_view text);

struct THostPort {
  std::string Host;  // an IPv6 address keeps its brackets
  int Port = 80;
};

// Splits "host", "host:port" or "[v6]:port". Port is defaultPort when none is
// written; a suffix that is not a valid port stays part of the host, so the
// caller's own check of the host sees it.
THostPort SplitHostPort(std::string_view hostAndPort, int defaultPort = 80);

// "[v6]" without its brackets; any other host as it is. What the resolver gets.
std::string StripBrackets(std::string_view host);

}  // namespace satview
