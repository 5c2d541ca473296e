/*
 * Turns a host and port into socket addresses, blocking the calling thread until an answer, a
 * failure, a cancel or the deadline. Numeric addresses and names under .invalid are settled
 * without a query; other names go to a c-ares channel created for that one call. The loop in
 * ResolveHost polls the channel's sockets and hands the ready ones to c-ares, which calls OnResult
 * from inside that processing to fill the TLookup the loop watches. Calls share the library
 * initialisation, which runs once.
 */
#include "platform/Resolver.h"

#include "base/Text.h"
#include "platform/Cancel.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace satview {

namespace {

using Clock = std::chrono::steady_clock;

// "15 s", "0.3 s": a bound as a person would write it.
std::string Seconds(std::chrono::milliseconds bound) {
  // Rounds to the nearest tenth: 14960 ms gives 150 tenths and "15 s", 300 ms gives 3 and "0.3 s".
  const long long tenths = (bound.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

// An empty result means that host could not be read as a literal, and ResolveHost goes on to the
// name lookup.
std::vector<TResolvedAddress> NumericAddress(const std::string& host, int port) {
  TResolvedAddress result;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    auto* address = reinterpret_cast<sockaddr_in*>(&result.Address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    address->sin_addr = v4;
    result.Length = sizeof(sockaddr_in);
    result.Family = AF_INET;
    return {result};
  }
  // A scoped IPv6 literal ("fe80::1%eth0") needs the interface index, which
  // only getaddrinfo works out; with AI_NUMERICHOST it never asks the network.
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1 || host.find('%') != std::string::npos) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
      return {};
    std::memcpy(&result.Address, found->ai_addr, found->ai_addrlen);
    result.Length = found->ai_addrlen;
    result.Family = AF_INET6;
    ::freeaddrinfo(found);
    return {result};
  }
  return {};
}

// The status is static because call_once does not run a second time: after a failed start, later
// calls raise the same error.
void InitAresOnce() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS)
    throw EResolveError(EResolveError::TKind::Failed,
                        std::string("name resolution unavailable: ") + ares_strerror(status));
}

struct TChannel {
  ares_channel channel = nullptr;
  ~TChannel() {
    // Cancels what is still running; the callback sees ARES_EDESTRUCTION.
    if (channel != nullptr) ares_destroy(channel);
  }
};

// c-ares holds a pointer to this while the query runs, so it must stay in place until the channel
// is gone. The loop waits on done, since status has a value from the start.
struct TLookup {
  bool done = false;
  int status = ARES_ENODATA;
  std::vector<TResolvedAddress> addresses;
};

// May run inside ares_getaddrinfo, ares_process_fd or ares_destroy. A failed query comes with no
// result, and then only done and status are set.
void OnResult(void* arg, int status, int, ares_addrinfo* result) {
  auto* lookup = static_cast<TLookup*>(arg);
  lookup->done = true;
  lookup->status = status;
  if (result == nullptr) return;
  for (ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
    if (node->ai_addr == nullptr || node->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TResolvedAddress address;
    std::memcpy(&address.Address, node->ai_addr, node->ai_addrlen);
    address.Length = node->ai_addrlen;
    address.Family = node->ai_family;
    lookup->addresses.push_back(address);
  }
  // The callback owns the result, and freeing it releases the nodes, which is why each address was
  // copied out above.
  ares_freeaddrinfo(result);
}

// The comma separates entries in the list c-ares reads, so an entry holding one would count as two
// servers and is refused.
std::string JoinServers(const std::vector<std::string>& servers) {
  std::string csv;
  for (const std::string& server : servers) {
    if (server.find(',') != std::string::npos) {
      throw EResolveError(EResolveError::TKind::Failed, "invalid name server " + server);
    }
    csv += (csv.empty() ? "" : ",") + server;
  }
  return csv;
}

}  // namespace

namespace {

bool IsInvalidName(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kInvalid = "invalid";
  if (host.size() < kInvalid.size()) return false;
  const std::string_view last = host.substr(host.size() - kInvalid.size());
  // The suffix must be a whole label: "a.invalid." matches once its final dot is dropped,
  // "notinvalid" does not, because a 't' stands before the suffix.
  const bool whole = host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
  return whole && EqualsNoCase(last, kInvalid);
}

}  // namespace

// A numeric address is returned even when the deadline has already passed; a name then times out
// in the loop's first turn, unless ares_getaddrinfo answered at once.
std::vector<TResolvedAddress> ResolveHost(const std::string& host, int port, Clock::time_point deadline,
                                          const std::vector<std::string>& nameServers) {
  // Taken on entry, so that a time-out message names the whole time allowed and not what was left.
  const auto bound = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (std::vector<TResolvedAddress> numeric = NumericAddress(host, port); !numeric.empty()) return numeric;
  // Names under .invalid never exist (RFC 6761): the answer is known without
  // asking any server.
  if (IsInvalidName(host)) throw EResolveError(EResolveError::TKind::NotFound, "cannot resolve " + host);

  InitAresOnce();
  // Declared before the channel, so that it outlives it: destroying a channel
  // whose lookup still runs (a time-out, a cancel) calls the lookup back with
  // ARES_EDESTRUCTION.
  TLookup lookup;
  TChannel channel;
  ares_options options{};
  int mask = 0;
  // The whole wait is bounded by deadline below; these only keep c-ares from
  // spending all of it on the first server when there are several.
  options.timeout = 2000;
  options.tries = 2;
  // c-ares reads only the fields named in the mask; with ARES_OPT_TIMEOUTMS the timeout counts in
  // milliseconds, so 2000 is two seconds.
  mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  int status = ares_init_options(&channel.channel, &options, mask);
  if (status != ARES_SUCCESS)
    throw EResolveError(EResolveError::TKind::Failed,
                        "cannot resolve " + host + ": " + ares_strerror(status));
  // With an empty list the channel keeps the servers of the system's configuration.
  if (!nameServers.empty()) {
    status = ares_set_servers_ports_csv(channel.channel, JoinServers(nameServers).c_str());
    if (status != ARES_SUCCESS)
      throw EResolveError(EResolveError::TKind::Failed,
                          "invalid name server list: " + std::string(ares_strerror(status)));
  }

  ares_addrinfo_hints hints{};
  // Asks for IPv4 and IPv6 addresses alike.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ARES_AI_NUMERICSERV;
  ares_getaddrinfo(channel.channel, host.c_str(), std::to_string(port).c_str(), &hints, OnResult, &lookup);

  while (!lookup.done) {
    // Rounded up, so that 0.4 ms left counts as 1 and the time-out is raised only once the
    // deadline is reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw EResolveError(EResolveError::TKind::TimedOut,
                          "resolving " + host + " timed out after " + Seconds(bound));
    }
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel.channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    // An entry of sockets is meaningful only where its bit is set, so the others are left out of
    // the poll.
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds[count++] = pollfd{sockets[i], events, 0};
    }
    // c-ares' own retry timer, so that a lost datagram is sent again in time.
    timeval max_wait{left.count() / 1000, static_cast<long>(left.count() % 1000) * 1000};
    timeval wait{};
    ares_timeout(channel.channel, &max_wait, &wait);
    const int wait_ms = static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
    satview::ThrowIfCancelled();
    const int ready = ::poll(fds, count, satview::CancelSliceMs(wait_ms));
    if (ready < 0 && errno != EINTR)
      throw EResolveError(EResolveError::TKind::Failed, std::string("poll failed: ") + std::strerror(errno));
    if (ready <= 0) {
      // No socket is ready, or a signal broke the wait. Two bad sockets make c-ares read nothing
      // but still run its timers, which resend or give up a query.
      ares_process_fd(channel.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Errors and hang-ups are passed on as readable, so that c-ares meets the failure when it
      // reads and can drop the socket; ignored, they would make poll return at once again and
      // again.
      const ares_socket_t read_fd =
          (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      const ares_socket_t write_fd = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      if (read_fd != ARES_SOCKET_BAD || write_fd != ARES_SOCKET_BAD)
        ares_process_fd(channel.channel, read_fd, write_fd);
    }
  }

  if (lookup.status == ARES_SUCCESS && !lookup.addresses.empty()) return lookup.addresses;
  switch (lookup.status) {
    // Success gets here only when no usable address came with it, which for the caller is the same
    // as an unknown name.
    case ARES_SUCCESS:
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
      throw EResolveError(EResolveError::TKind::NotFound, "cannot resolve " + host);
    case ARES_ETIMEOUT:
      throw EResolveError(EResolveError::TKind::TimedOut,
                          "resolving " + host + " timed out after " + Seconds(bound));
    // Other failures, such as a refused query, do not show that the name is missing, so they are
    // kept apart from NotFound.
    default:
      throw EResolveError(EResolveError::TKind::Failed,
                          "cannot resolve " + host + " (" + ares_strerror(lookup.status) + ")");
  }
}

}  // namespace satview
