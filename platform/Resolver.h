#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "platform/HttpErrors.h"

namespace satview {

// A failed name resolution; what() says it in plain words ("cannot resolve
// tiles.invalid", "resolving tiles.example timed out after 15 s").
class EResolveError : public EHttpError {
 public:
  enum class TKind { NotFound, TimedOut, Failed };
  EResolveError(TKind kind, const std::string& message) : EHttpError(message), kind_(kind) {}
  TKind Kind() const { return kind_; }

 private:
  TKind kind_;
};

struct TResolvedAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
  int Family = AF_UNSPEC;
};

// The addresses of host (a name, or an IPv4 or IPv6 literal without brackets)
// with port filled in, in the resolver's order. A literal is taken as it is,
// without asking anyone, and so is a name under .invalid, which never exists.
// A name is looked up in the hosts file and then with
// the name servers, asynchronously, so that the wait ends at deadline however
// the servers behave. nameServers ("IP" or "IP:PORT", comma-free) replaces
// the system's servers; empty: the system's configuration. Raises
// EResolveError.
std::vector<TResolvedAddress> ResolveHost(const std::string& host, int port,
                                          std::chrono::steady_clock::time_point deadline,
                                          const std::vector<std::string>& nameServers = {});

}  // namespace satview
