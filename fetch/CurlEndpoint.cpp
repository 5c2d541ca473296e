/*
 * Fetches tiles over HTTP with libcurl, many at a time, for callers that each block in their own
 * call. A calling thread sets up a transfer on its stack, queues it and sleeps; one driver thread
 * runs them all on a shared multi handle and reports each end back. The caller then turns status,
 * headers and libcurl's result into an answer or a failure that names who is to blame. What one
 * fill learns of dead peers and refused logins is shared by its fetches until the next Prepare.
 */
#include "fetch/CurlEndpoint.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "base/HostPort.h"
#include "base/Text.h"
#include "fetch/CertificateProblem.h"
#include "fetch/CurlModule.h"
#include "platform/HttpPeerHealth.h"
#include "platform/HttpRequest.h"
#include "platform/SocketWait.h"

namespace satview {

namespace {

using TKind = THttpFailure::TKind;

constexpr size_t kMaxPhraseInReason = 120;
// HTTP/2 servers offer about 100 streams; a fill asks at most this many
// tiles at once on one connection.
constexpr long kMaxStreams = 64;
// Over HTTP/1.1 a host is not given more connections than this; the tiles
// asked beyond it wait for one.
constexpr long kMaxHostConnections = 16;

// Endpoints may be built on several threads at once, and call_once makes the later ones wait until
// the global setup has finished.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The peer's own words go into a line of ours: printable ASCII only, and not
// without end.
std::string Printable(std::string_view text) {
  std::string out;
  // The bytes are taken as unsigned, so those from 0x80 up fail the range test and become '?'. A
  // text of 130 bytes gives 120 characters and "...".
  for (unsigned char c : text.substr(0, kMaxPhraseInReason))
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  if (text.size() > kMaxPhraseInReason) out += "...";
  return out;
}

// A bare IPv6 host is told by its colon and gets brackets, so that the port stays readable: "::1"
// with 443 gives "[::1]:443". front() is reached only after a colon was found, so the string is
// not empty there.
std::string Authority(std::string_view host, int port) {
  std::string shown(host);
  if (shown.find(':') != std::string::npos && shown.front() != '[') shown = "[" + shown + "]";
  return shown + ":" + std::to_string(port);
}

std::string Prefixed(const std::string& who, const std::string& what) { return who + ": " + what; }

// HTTP/2 answers carry no reason phrase: the usual one stands in, so that a
// reason reads the same over either version.
std::string_view UsualPhrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// "404 Not Found" from a status line as received.
std::string StatusForReason(const std::string& statusLine, long status) {
  // Everything after the first blank is kept, so a peer's own phrase wins over the usual one.
  // "HTTP/2 404 " is trimmed to "404", which has no blank left and becomes "404 Not Found"; a line
  // without any blank starts from the numeric status instead.
  const size_t blank = statusLine.find(' ');
  std::string text = blank == std::string::npos ? std::string() : statusLine.substr(blank + 1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = std::to_string(status);
  if (text.find(' ') == std::string::npos && !UsualPhrase(status).empty())
    text += " " + std::string(UsualPhrase(status));
  return Printable(text);
}

// The names are compared with what a proxy offers in Proxy-Authenticate, without regard to case,
// so they must be the scheme tokens used there. "any" is a setting and matches no offer.
std::string_view SchemeName(TProxyAuthScheme scheme) {
  switch (scheme) {
    case TProxyAuthScheme::Basic:
      return "Basic";
    case TProxyAuthScheme::Digest:
      return "Digest";
    case TProxyAuthScheme::Ntlm:
      return "NTLM";
    case TProxyAuthScheme::Negotiate:
      return "Negotiate";
    case TProxyAuthScheme::Any:
      return "any";
  }
  return "";
}

unsigned long CurlAuthOf(TProxyAuthScheme scheme) {
  switch (scheme) {
    case TProxyAuthScheme::Basic:
      return CURLAUTH_BASIC;
    case TProxyAuthScheme::Digest:
      return CURLAUTH_DIGEST;
    case TProxyAuthScheme::Ntlm:
      return CURLAUTH_NTLM;
    case TProxyAuthScheme::Negotiate:
      return CURLAUTH_NEGOTIATE;
    case TProxyAuthScheme::Any:
      return CURLAUTH_ANY;
  }
  // Reached only by a value outside the enumerators.
  return CURLAUTH_BASIC;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A Retry-After value: seconds, or a date; nullopt for anything else.
std::optional<std::chrono::milliseconds> RetryAfterOf(std::string_view value) {
  value = Trim(value);
  // This test has to come first: all_of is true for an empty range, and stol would then throw on
  // the empty string.
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Longer than any wait we would take: no overflow to fear below.
    if (value.size() > 6) return std::chrono::hours(24 * 365);
    // At most six digits get here, so the largest value is 999999 seconds.
    return std::chrono::seconds(std::stol(std::string(value)));
  }
  const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const time_t now = std::time(nullptr);
  // A date already past gives a wait of zero, not a negative one.
  return std::chrono::seconds(when > now ? when - now : 0);
}

// A refused certificate in the words of the house's own TLS: OpenSSL's
// verdict where it gave one, else libcurl's own host name check.
std::string TlsProblem(long code, std::string_view curlText, bool hostIsAddress) {
  // libcurl compares the host name itself, apart from OpenSSL's chain check, so the code may be
  // X509_V_OK although the name was refused. The error text is therefore looked at before the
  // code.
  if (curlText.find("target host name") != std::string_view::npos)
    return hostIsAddress ? "certificate is for another IP address" : "certificate is for another host name";
  if (code != X509_V_OK) return CertificateProblem(code);
  return "TLS handshake failed (" + Printable(curlText) + ")";
}

bool IsFreshnessHeader(std::string_view name) {
  for (std::string_view known : {"Cache-Control", "Pragma", "Expires", "Date", "ETag", "Last-Modified"})
    if (EqualsNoCase(name, known)) return true;
  return false;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  // The size test guards the subtraction, which would wrap round for a text shorter than the tail.
  return text.size() >= tail.size() && EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

// Names under .invalid never exist: the answer is known without asking.
bool IsInvalidName(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // The dot in ".invalid" keeps whole labels apart: "a.invalid" matches and "notinvalid" does not.
  // Trailing dots are gone by now, so "a.invalid." matches as well.
  return EqualsNoCase(host, "invalid") || EndsWithNoCase(host, ".invalid");
}

struct TEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct TListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The header line "Name: value" as sent; raises for one that could not go on
// the wire as it is.
std::string HeaderLine(const std::string& name, const std::string& value) {
  // Control characters are refused because a CR or LF in a name or value would start another
  // header line. A tab is allowed in values, and bytes from 0x80 up pass.
  if (name.empty()) throw EHttpError("an empty request header name");
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == ':' || c == 0x7f)
      throw EHttpError("invalid request header name " + QuoteForMessage(name));
  }
  for (char c : value) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
      throw EHttpError("invalid character in the request header " + name);
  }
  // curl drops a header whose value is empty unless it ends in ';'.
  return value.empty() ? name + ";" : name + ": " + value;
}

// Sleeps for the given time and returns true, or returns false as soon as a stop is requested.
// Nothing notifies the condition, and the predicate stays false, so a spurious wake does not cut
// the wait short.
bool WaitFor(std::chrono::milliseconds wait, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

// Fetch may run on many threads at once. They meet the driver thread only through pending_, done_
// and the wakeup of the multi handle, so libcurl's rule of one thread at a time for a multi handle
// holds.
class TCurlEndpoint : public TTileSource {
 public:
  explicit TCurlEndpoint(TCurlEndpointSettings Settings);
  ~TCurlEndpoint() override;
  TCurlEndpoint(const TCurlEndpoint&) = delete;
  TCurlEndpoint& operator=(const TCurlEndpoint&) = delete;

  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  TTileAnswer Fetch(const TTileRequest& Request) override;

 private:
  struct TFill;
  struct TMulti;
  struct TTransfer;

  std::shared_ptr<TFill> CurrentFill() const;
  // One exchange, and the redirects it leads to; retryAfter is what the last
  // answer asked for.
  TTileAnswer FetchOnce(const TTileRequest& request, const std::string& url, TFill& fill, int hopsLeft,
                        std::optional<std::chrono::milliseconds>& retryAfter);
  void Run(std::stop_token stop);
  void Submit(TTransfer& transfer);
  // A handle for one exchange: one used before when there is one, so that
  // what it learnt of the proxy's login (a Digest nonce) saves a challenge.
  std::unique_ptr<CURL, std::function<void(CURL*)>> Lease();

  TCurlEndpointSettings settings_;
  std::unique_ptr<TMulti> multi_;
  // Guards pending_, fill_ and idle_, and also Done, Result and End of the transfers. It is not
  // recursive, so a leased handle must not be released while it is held.
  mutable std::mutex mutex_;
  // Shared by all waiting fetches; each one wakes and tests the Done of its own transfer, hence
  // notify_all.
  std::condition_variable done_;
  // Pointers to transfers on the stacks of waiting FetchOnce calls; such a call may not return
  // before its transfer is Done.
  std::vector<TTransfer*> pending_;
  // Shared ownership lets a fetch under way keep the fill it began with after Prepare has put a
  // new one here.
  std::shared_ptr<TFill> fill_;
  std::vector<std::unique_ptr<CURL, TEasyDeleter>> idle_;  // handles between exchanges
  std::jthread driver_;                                    // last: it stops and joins before the rest goes
};

struct TCurlEndpoint::TFill {
  THttpPeerHealth Peers;
  // Guards Login, which any fetch of the fill may set or read.
  std::mutex Mutex;
  std::optional<TTileFailure> Login;  // a refused login: nothing more is asked
};

struct TCurlEndpoint::TMulti {
  CURLM* Handle = nullptr;
  TMulti() : Handle(curl_multi_init()) {
    if (Handle == nullptr) throw std::runtime_error("libcurl cannot make a multi handle");
  }
  ~TMulti() { curl_multi_cleanup(Handle); }
};

// One exchange: its handle, what the callbacks gathered and how it ended.
struct TCurlEndpoint::TTransfer {
  // Its deleter puts the handle back into idle_ instead of freeing it.
  std::unique_ptr<CURL, std::function<void(CURL*)>> Easy;
  std::unique_ptr<curl_slist, TListDeleter> Headers;
  THttpLimits Limits;
  char Error[CURL_ERROR_SIZE] = {};

  // Of the answer being read (the last one, once done).
  std::string StatusLine;
  // -1 until a status line with a code has been read.
  long Status = -1;
  THeaderList AnswerHeaders;
  size_t HeaderLines = 0;
  bool Interim = false;  // the answer before was a 1xx: its lines count with this one
  std::string Body;
  uint64_t Received = 0;    // bytes of every answer, heads included
  std::string LimitReason;  // one of our limits ended the exchange
  // The schemes named by the Proxy-Authenticate headers of a 407.
  std::vector<std::string> ProxyOffers;

  // Atomic because the thread that requests the stop sets it while the driver reads it, without a
  // lock.
  std::atomic<bool> Cancelled = false;
  // Set under mutex_ as the driver's last touch of the transfer; after that the waiting thread may
  // destroy it.
  bool Done = false;
  CURLcode Result = CURLE_OK;
  std::chrono::steady_clock::time_point End{};

  // libcurl calls this on the driver thread once for each complete header line, those of a proxy's
  // answer to CONNECT included. Returning anything but n makes libcurl abort the transfer;
  // LimitReason then says why, since the result code would tell only of a failed write.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<TTransfer*>(self);
    const size_t n = size * count;
    t.Received += n;
    std::string_view line(data, n);
    if (n > t.Limits.MaxLineLength) {
      t.LimitReason = "header line too long (over " + SizeForMessage(t.Limits.MaxLineLength) + ")";
      return 0;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // The count carries over from an interim answer: after a 100 with 3 header lines, the 200
      // that follows starts at 3. So a server cannot win a fresh allowance with each 1xx.
      if (!t.Interim) t.HeaderLines = 0;
      t.StatusLine = std::string(line);
      // A new status line starts a new answer, for example after a login challenge, so headers and
      // body of the one before must not mix with it. ProxyOffers is left alone and gathers over
      // all the answers of the exchange.
      t.AnswerHeaders.clear();
      t.Body.clear();
      const size_t blank = line.find(' ');
      t.Status =
          blank == std::string_view::npos ? -1 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
      t.Interim = t.Status >= 100 && t.Status < 200;
      return n;
    }
    // The blank line that ends a head is not counted as a header line.
    if (line.empty()) return n;
    if (++t.HeaderLines > t.Limits.MaxHeaderLines) {
      t.LimitReason = "too many header lines (over " + std::to_string(t.Limits.MaxHeaderLines) + ")";
      return 0;
    }
    const size_t colon = line.find(':');
    // A line without a colon counts towards the limit but is otherwise passed over.
    if (colon == std::string_view::npos) return n;
    std::string name(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    if (t.Status == 407 && EqualsNoCase(name, "Proxy-Authenticate")) {
      // Only the scheme is kept: "Digest realm=..." gives "Digest". Without a blank, end is npos
      // and the whole value is taken, as for a bare "Negotiate".
      const size_t end = value.find(' ');
      t.ProxyOffers.push_back(value.substr(0, end));
    }
    t.AnswerHeaders.emplace_back(std::move(name), std::move(value));
    return n;
  }

  // Called on the driver thread for each piece of a body as it comes in; as in OnHeader, returning
  // 0 ends the transfer with the reason left in LimitReason.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<TTransfer*>(self);
    const size_t n = size * count;
    t.Received += n;
    // Compared so that it cannot overflow: the body so far is within the limit.
    if (n > t.Limits.MaxBodySize - t.Body.size()) {
      t.LimitReason = "answer too large (over " + SizeForMessage(t.Limits.MaxBodySize) + ")";
      return 0;
    }
    // Only a tile's body is kept; a refusal's is read and dropped.
    if (t.Status >= 200 && t.Status <= 299) t.Body.append(data, n);
    return n;
  }
};

TCurlEndpoint::TCurlEndpoint(TCurlEndpointSettings settings) : settings_(std::move(settings)) {
  // The global setup must come before the first libcurl handle, and the multi handle with its
  // options before the driver, which starts using it at once.
  InitCurlOnce();
  multi_ = std::make_unique<TMulti>();
  // A setting of 0 becomes 1 and one of 200 becomes 64.
  const long streams = std::clamp<long>(settings_.Streams, 1, kMaxStreams);
  curl_multi_setopt(multi_->Handle, CURLMOPT_PIPELINING,
                    settings_.Http2 ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING);
  // Over HTTP/1.1 each tile asked at once has a connection; over HTTP/2 they
  // are streams of one.
  const long hostConnections =
      std::min(settings_.HostConnections > 0 ? std::min<long>(settings_.HostConnections, streams) : streams,
               kMaxHostConnections);
  // With 32 streams and no HostConnections the limit is 16; HostConnections of 4 gives 4, and 20
  // with 8 streams gives 8.
  curl_multi_setopt(multi_->Handle, CURLMOPT_MAX_HOST_CONNECTIONS, hostConnections);
  curl_multi_setopt(multi_->Handle, CURLMOPT_MAX_CONCURRENT_STREAMS, streams);
  // Keeps as many idle connections for reuse as a host may have, so that later tiles need no new
  // handshake.
  curl_multi_setopt(multi_->Handle, CURLMOPT_MAXCONNECTS, hostConnections);
  fill_ = std::make_shared<TFill>();
  driver_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// The wakeup follows the stop request so that the driver, perhaps asleep in its poll, sees it at
// once and not up to a second later. Joining here lets Run end the remaining transfers while the
// multi handle still exists.
TCurlEndpoint::~TCurlEndpoint() {
  driver_.request_stop();
  curl_multi_wakeup(multi_->Handle);
  driver_.join();
}

// Fetches nothing ahead and ignores both arguments; it only opens a new fill. Peers marked dead
// and a refused login are thereby forgotten, while fetches already running keep the old record.
void TCurlEndpoint::Prepare(const std::vector<TTileId>&, std::stop_token) {
  auto fresh = std::make_shared<TFill>();
  std::lock_guard lock(mutex_);
  fill_ = std::move(fresh);
}

std::shared_ptr<TCurlEndpoint::TFill> TCurlEndpoint::CurrentFill() const {
  std::lock_guard lock(mutex_);
  return fill_;
}

// The handle used last is leased first. The result is null when libcurl cannot make a handle, so
// the caller must test it. The deleter refers to this endpoint, which therefore has to outlive the
// lease.
std::unique_ptr<CURL, std::function<void(CURL*)>> TCurlEndpoint::Lease() {
  CURL* easy = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      easy = idle_.back().release();
      idle_.pop_back();
    }
  }
  if (easy == nullptr) easy = curl_easy_init();
  return {easy, [this](CURL* used) {
            if (used == nullptr) return;
            // Nothing of the exchange that used it stays pointed at.
            curl_easy_setopt(used, CURLOPT_PRIVATE, nullptr);
            curl_easy_setopt(used, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(used, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(used, CURLOPT_HEADERDATA, nullptr);
            curl_easy_setopt(used, CURLOPT_WRITEDATA, nullptr);
            // This option is set for some exchanges only; left in place, it would send an old
            // target with the next request made on this handle. Options not cleared here keep
            // their values until FetchOnce sets them again.
            curl_easy_setopt(used, CURLOPT_REQUEST_TARGET, nullptr);
            std::lock_guard lock(mutex_);
            idle_.emplace_back(used);
          }};
}

// The transfer must be fully set up and must outlive its Done. It is queued before the wakeup, so
// the driver's next pass is sure to find it.
void TCurlEndpoint::Submit(TTransfer& transfer) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(&transfer);
  }
  curl_multi_wakeup(multi_->Handle);
}

// The multi handle is used from this thread alone; others only wake it.
void TCurlEndpoint::Run(std::stop_token stop) {
  std::vector<TTransfer*> active;
  // Ends one transfer. The order matters: the handle leaves the multi handle and the pointer
  // leaves active before Done is set, because the waiting thread may then destroy the transfer and
  // lease its handle to another.
  auto finish = [&](TTransfer* t, CURLcode result) {
    curl_multi_remove_handle(multi_->Handle, t->Easy.get());
    std::erase(active, t);
    {
      std::lock_guard lock(mutex_);
      t->Result = result;
      t->End = std::chrono::steady_clock::now();
      t->Done = true;
    }
    done_.notify_all();
  };
  while (!stop.stop_requested()) {
    std::vector<TTransfer*> added;
    {
      std::lock_guard lock(mutex_);
      // The queue is swapped out so that libcurl runs without mutex_ held and submitting threads
      // do not wait for it.
      added.swap(pending_);
    }
    for (TTransfer* t : added) {
      if (curl_multi_add_handle(multi_->Handle, t->Easy.get()) != CURLM_OK) {
        // Put into active just so that finish can treat it like any other; the fetch then fails
        // instead of waiting for a transfer that never began.
        active.push_back(t);
        finish(t, CURLE_FAILED_INIT);
        continue;
      }
      active.push_back(t);
    }
    // Loops over a copy, because finish erases from active.
    for (TTransfer* t : std::vector<TTransfer*>(active))
      if (t->Cancelled) finish(t, CURLE_ABORTED_BY_CALLBACK);
    int running = 0;
    // Moves every transfer on as far as it can go without blocking; the callbacks run inside this
    // call.
    curl_multi_perform(multi_->Handle, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_->Handle, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      TTransfer* t = nullptr;
      // The private pointer set in FetchOnce leads from libcurl's handle back to our transfer.
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      // The result is passed by value: the message belongs to libcurl and is no longer valid once
      // finish has removed the handle.
      if (t != nullptr) finish(t, message->data.result);
    }
    // Sleeps until a socket is ready, a libcurl timer is due or another thread calls
    // curl_multi_wakeup. A wakeup sent before the poll begins makes it return at once, so none is
    // lost; 1000 ms is only the upper bound.
    curl_multi_poll(multi_->Handle, nullptr, 0, 1000, nullptr);
  }
  // On the way out, transfers in flight and those still queued are ended as aborted, so that no
  // fetch waiting for one of them sleeps on.
  for (TTransfer* t : std::vector<TTransfer*>(active)) finish(t, CURLE_ABORTED_BY_CALLBACK);
  std::lock_guard lock(mutex_);
  for (TTransfer* t : pending_) {
    t->Result = CURLE_ABORTED_BY_CALLBACK;
    t->Done = true;
  }
  pending_.clear();
  done_.notify_all();
}

// Asks for one tile and blocks until there is an answer, a failure or a stop. Both tries use the
// fill taken at the start, even if Prepare is called in between.
TTileAnswer TCurlEndpoint::Fetch(const TTileRequest& request) {
  // A missing host or a bad template is a configuration fault: raised.
  const std::string url = settings_.Url(request.Tile);
  const std::shared_ptr<TFill> fill = CurrentFill();
  {
    std::lock_guard lock(fill->Mutex);
    // A login refused earlier in this fill is answered from memory, without a request.
    if (fill->Login) {
      TTileAnswer answer;
      answer.Failure = fill->Login;
      answer.Status = fill->Login->Status;
      return answer;
    }
  }
  std::optional<std::chrono::milliseconds> after;
  TTileAnswer answer = FetchOnce(request, url, *fill, settings_.MaxRedirects, after);
  // A service that asks us to come back later is waited for once, within
  // the bound, and then asked again.
  if ((answer.Status == 429 || answer.Status == 503) && after && *after <= settings_.MaxPoliteWait) {
    // With a MaxPoliteWait of 10 s, a Retry-After of 5 is waited for and one of 60 returns the 429
    // or 503 at once. If the wait is cut short by a stop, the first answer stands; the second is
    // returned whatever it says.
    const bool waited = settings_.Wait ? settings_.Wait(*after, request.Stop) : WaitFor(*after, request.Stop);
    if (waited) answer = FetchOnce(request, url, *fill, settings_.MaxRedirects, after);
  }
  return answer;
}

// Checks what can be known without the network, sets up a handle, hands it to the driver and
// waits, then sorts out the end. The tests run from the specific to the general: our own limits, a
// refused tunnel, libcurl's result, redirects, then the status. A redirect calls this method again
// with one hop less.
TTileAnswer TCurlEndpoint::FetchOnce(const TTileRequest& request, const std::string& url, TFill& fill,
                                     int hopsLeft, std::optional<std::chrono::milliseconds>& retryAfter) {
  // Cleared so that neither an earlier try nor the hop before can leave its wait behind.
  retryAfter.reset();
  TTileAnswer answer;
  THttpUrl target;
  try {
    target = ParseHttpUrl(url);
  } catch (const EHttpError& e) {
    answer.Failure = TTileFailure{Printable(e.what()), -1, TFailureParty::Local};
    return answer;
  }
  const TCurlProxy& proxy = settings_.Proxy;
  const bool proxied = !proxy.Scheme.empty();
  const std::string server = "tile server " + Authority(target.Host, target.Port);
  const std::string proxyWho = proxied ? "proxy " + Authority(proxy.Host, proxy.Port) : std::string();
  // The peer we connect to ourselves. It is the key under which timeouts are remembered, so behind
  // a proxy all servers share the proxy's entry.
  const std::string firstHop =
      proxied ? Authority(proxy.Host, proxy.Port) : Authority(target.Host, target.Port);
  const std::string& firstWho = proxied ? proxyWho : server;
  answer.Origin = server;
  // Fills in the failure and returns a copy of the answer, so what was set before, such as Origin,
  // Status and Freshness, goes along with it.
  auto fail = [&](std::string reason, TFailureParty party, int status = -1) {
    answer.Failure = TTileFailure{std::move(reason), status, party};
    return answer;
  };

  // Names we would look up ourselves: the proxy's, and the server's unless a
  // proxy resolves it.
  if (proxied && IsInvalidName(StripBrackets(proxy.Host)))
    return fail(Prefixed(proxyWho, "cannot resolve " + StripBrackets(proxy.Host)), TFailureParty::Proxy);
  // With socks5 libcurl looks up the server's name itself, while socks5h and HTTP proxies are
  // handed the name.
  if ((!proxied || proxy.Scheme == "socks5") && IsInvalidName(target.DialHost))
    return fail(Prefixed(server, "cannot resolve " + target.DialHost), TFailureParty::Network);
  // After one silent timeout the other tiles of the fill fail here at once and need not each wait
  // out the same timeout.
  if (fill.Peers.IsDead(firstHop))
    return fail("skipped: " + firstHop + " " + fill.Peers.Why(firstHop),
                proxied ? TFailureParty::Proxy : TFailureParty::Network);

  // The driver and libcurl's callbacks point into this object, so nothing may leave this function
  // between Submit and Done.
  TTransfer t;
  t.Limits = settings_.Limits;
  t.Easy = Lease();
  if (!t.Easy) return fail("libcurl cannot make a handle", TFailureParty::Local);
  CURL* easy = t.Easy.get();

  // The headers of the house's client, after curl's Host; curl's own Accept
  // and Proxy-Connection are not sent.
  curl_slist* headers = nullptr;
  try {
    std::vector<std::string> lines = {"Content-Type: text/html", "Accept: text/html, */*",
                                      HeaderLine("User-Agent", settings_.UserAgent), "Proxy-Connection:"};
    for (const auto& [name, value] : settings_.Headers) lines.push_back(HeaderLine(name, value));
    for (const auto& [name, value] : request.Validators) lines.push_back(HeaderLine(name, value));
    for (const std::string& line : lines) {
      // On failure curl_slist_append returns null and leaves the old list as it was, so the new
      // head is checked before it replaces the old one.
      curl_slist* grown = curl_slist_append(headers, line.c_str());
      if (grown == nullptr) throw std::bad_alloc();
      headers = grown;
    }
  } catch (const EHttpError& e) {
    curl_slist_free_all(headers);
    return fail(Prefixed(server, Printable(e.what())), TFailureParty::Local);
  }
  t.Headers.reset(headers);

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Through a plain proxy the request line carries the absolute URL with its
  // port always written, as the house's client writes it.
  const bool forwarded =
      proxied && proxy.Scheme != "socks5" && proxy.Scheme != "socks5h" && target.Scheme == "http";
  const std::string requestTarget =
      "http://" + target.Host + ":" + std::to_string(target.Port) + target.PathAndQuery;
  // Only for http targets through an HTTP proxy. An https target goes through a CONNECT tunnel and
  // a SOCKS proxy passes bytes on, so there the server sees an ordinary request line.
  if (forwarded) curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, requestTarget.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by FetchOnce itself, which checks each new scheme and counts the hops.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which does not go together with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.Headers.get());
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, nullptr);
  // Keeps the headers meant for the tile server, those from the settings included, out of the
  // CONNECT request a proxy reads.
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  // HTTP/2 is offered during the TLS handshake only; plain http stays with HTTP/1.1.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   settings_.Http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  // Makes a request wait for a connection being set up, to learn whether it can share it, instead
  // of opening one of its own.
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.Error);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // Refuses an answer whose announced length is too large before its body is read; OnBody counts
  // the bytes where no length is announced.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.Limits.MaxBodySize));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.Timeouts.Connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.Timeouts.Total.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings_.LowSpeed.Bytes);
  // This option takes seconds while the two timeouts above take milliseconds, and the counts are
  // passed on unconverted.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.LowSpeed.Window.count()));
  // Certificates are always checked, the server's and an HTTPS proxy's.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host we asked for.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!settings_.TlsCaFile.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.TlsCaFile.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, settings_.TlsCaFile.c_str());
  }
  // Set always, "" for none, so that http_proxy and its family are never read.
  const std::string proxyUrl =
      proxied ? proxy.Scheme + "://" + proxy.Host + ":" + std::to_string(proxy.Port) : std::string();
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
  // An empty list overrides no_proxy from the environment, which could otherwise send some hosts
  // past the configured proxy.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (proxied && !proxy.Username.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.Username.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CurlAuthOf(proxy.Auth));
  }

  // If the stop was requested before, this runs at once on this thread, and the driver ends the
  // transfer on its first pass. It only sets a flag and wakes the driver, which alone may touch
  // the multi handle. Being declared after t, it is destroyed first, and its destructor waits for
  // a call still running.
  std::stop_callback cancel(request.Stop, [&] {
    t.Cancelled = true;
    curl_multi_wakeup(multi_->Handle);
  });
  Submit(t);
  {
    std::unique_lock lock(mutex_);
    // A stop does not end this wait directly; it comes back as a Done from the driver, which by
    // then has let go of t.
    done_.wait(lock, [&] { return t.Done; });
  }
  answer.Received = t.End;

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  long connectStatus = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  const CURLcode result = t.Result;
  // libcurl gives 0 when no final status line came.
  const bool answered = status > 0;
  answer.Status = answered ? static_cast<int>(status) : -1;
  if (answered) {
    // These are the headers of the last answer. They are read before the outcome is judged, so a
    // 304 brings its freshness and a 429 or 503 its Retry-After.
    for (const auto& [name, value] : t.AnswerHeaders) {
      if (IsFreshnessHeader(name)) answer.Freshness.emplace_back(name, value);
      // The first value that can be read counts; an unreadable one leaves the way open for the
      // next.
      if (EqualsNoCase(name, "Retry-After") && !retryAfter) retryAfter = RetryAfterOf(value);
      if (EqualsNoCase(name, "Content-Type") && answer.MediaType.empty()) answer.MediaType = value;
    }
  }
  // The first hop's silence or trickle is remembered for the rest of the fill.
  curl_off_t firstByte = 0;
  curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
  // Silence means that not a single byte of an answer came. It separates a dead peer from one that
  // merely trickles.
  const bool silent = t.Received == 0 && firstByte == 0;
  auto timedOut = [&](const std::string& what) {
    if (silent) {
      fill.Peers.MarkDead(firstHop);
    } else {
      fill.Peers.MarkSlow(firstHop);
    }
    // Until a final status has come, the first hop is blamed, so behind a proxy that is the proxy.
    return fail(Prefixed(answered ? server : firstWho, what),
                proxied && !answered ? TFailureParty::Proxy : TFailureParty::Network, answer.Status);
  };
  // what: "PROXY answered " or "PROXY refused the tunnel: ".
  auto refusedLogin = [&](const std::string& what, long code, const std::string& statusLine) {
    std::string reason = what + StatusForReason(statusLine, code);
    // The scheme the proxy offers, when it is not the one configured.
    std::string offered;
    // An offer equal to the configured scheme clears the hint, since then the credentials are at
    // fault. With Basic configured and offers of Negotiate and NTLM, the first is kept and the
    // reason ends in "set ProxyAuth=negotiate".
    for (const std::string& scheme : t.ProxyOffers) {
      if (EqualsNoCase(scheme, SchemeName(proxy.Auth))) {
        offered.clear();
        break;
      }
      if (offered.empty()) offered = Printable(scheme);
    }
    if (code == 407 && !offered.empty() && proxy.Auth != TProxyAuthScheme::Any) {
      reason += ": the proxy asks for " + offered + "; set ProxyAuth=" + LowerAscii(offered);
    } else {
      reason += " (check ProxyUsername and ProxyPassword)";
    }
    // Remembered for the fill only if a user name was configured; without one, later tiles still
    // ask the proxy.
    TTileFailure failure{reason, static_cast<int>(code), TFailureParty::Proxy};
    // Credentials refused once would be refused again: the fill asks no more.
    if (!proxy.Username.empty()) {
      std::lock_guard lock(fill.Mutex);
      if (!fill.Login) fill.Login = failure;
    }
    answer.Failure = failure;
    return answer;
  };

  // Looked at before the result, because a callback that stops at a limit shows up in libcurl as a
  // plain write error.
  if (!t.LimitReason.empty())
    return fail(Prefixed(answered ? server : firstWho, t.LimitReason), TFailureParty::Limit, answer.Status);
  // connectStatus is 0 when no tunnel was asked for. A refused tunnel is reported with the proxy's
  // code, which says more than libcurl's result.
  if (connectStatus != 0 && (connectStatus < 200 || connectStatus > 299)) {
    // Some proxies answer wrong credentials with a 401.
    if (connectStatus == 407 || connectStatus == 401)
      return refusedLogin(proxyWho + " refused the tunnel: ", connectStatus,
                          "HTTP/1.1 " + std::to_string(connectStatus));
    // Only the code is at hand, so a status line is made up for StatusForReason to add the usual
    // phrase: 403 becomes "403 Forbidden".
    return fail(proxyWho + " refused the tunnel: " +
                    StatusForReason("HTTP/1.1 " + std::to_string(connectStatus), connectStatus),
                TFailureParty::Proxy, static_cast<int>(connectStatus));
  }
  switch (result) {
    case CURLE_OK:
    // A body that broke off goes on to the status checks; if the status is 200 it is handed over
    // with Complete false.
    case CURLE_PARTIAL_FILE:
      break;
    // Comes from finish or the driver's end: the request was stopped or the endpoint is going
    // away.
    case CURLE_ABORTED_BY_CALLBACK:
      return fail(Prefixed(server, "cancelled"), TFailureParty::Local, answer.Status);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fail(Prefixed(proxyWho, "cannot resolve " + StripBrackets(proxy.Host)), TFailureParty::Proxy);
    case CURLE_COULDNT_RESOLVE_HOST:
      return fail(Prefixed(server, "cannot resolve " + target.DialHost), TFailureParty::Network);
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
      const TFailureParty party = proxied ? TFailureParty::Proxy : TFailureParty::Network;
      if (osErrno == ECONNREFUSED) return fail(firstWho + " refused the connection", party);
      return fail(
          Prefixed(firstWho,
                   std::string("cannot connect (") +
                       (osErrno != 0 ? std::strerror(static_cast<int>(osErrno)) : Printable(t.Error)) + ")"),
          party);
    }
    case CURLE_OPERATION_TIMEDOUT: {
      // libcurl reports a low-speed stop as a timeout too, and only its text tells them apart. A
      // peer that sent nothing at all is left to the cases below.
      if (std::string_view(t.Error).find("too slow") != std::string_view::npos && !silent)
        return timedOut("sent fewer than " + std::to_string(settings_.LowSpeed.Bytes) + " bytes in " +
                        SecondsText(settings_.LowSpeed.Window) + ": too slow");
      curl_off_t connected = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      // No connect time and no status means that the connection itself never came about, so the
      // connect timeout is named.
      if (connected == 0 && !answered)
        return timedOut("connecting timed out after " + SecondsText(settings_.Timeouts.Connect));
      // Names the limit that really fired: with a window of 20 s and a total of 60 s, silence
      // ended by the low-speed rule is reported as 20 s.
      const std::chrono::milliseconds bound =
          std::string_view(t.Error).find("too slow") != std::string_view::npos
              ? std::chrono::milliseconds(settings_.LowSpeed.Window)
              : settings_.Timeouts.Total;
      return timedOut("timed out after " + SecondsText(bound) + " waiting for the answer");
    }
    case CURLE_FILESIZE_EXCEEDED:
      return fail(
          Prefixed(server, "answer too large (over " + SizeForMessage(settings_.Limits.MaxBodySize) + ")"),
          TFailureParty::Limit, answer.Status);
    case CURLE_GOT_NOTHING:
      return fail(Prefixed(firstWho, "the connection was closed before a status line"),
                  proxied ? TFailureParty::Proxy : TFailureParty::Network);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: {
      long proxyVerify = 0;
      curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxyVerify);
      // An HTTPS proxy has a TLS handshake of its own before any CONNECT. With no CONNECT status
      // yet, that handshake is the one that failed; the same holds for an http target, where it is
      // the only one.
      const bool atProxy = proxied && proxy.Scheme == "https" && (proxyVerify != 0 || connectStatus == 0);
      long verify = 0;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      const std::string host = StripBrackets(atProxy ? proxy.Host : target.Host);
      // A host of digits and dots alone is taken for an IPv4 address; this chooses between the two
      // mismatch messages in TlsProblem.
      const bool isAddress =
          IsIpv6Address(host) || host.find_first_not_of("0123456789.") == std::string::npos;
      return fail(Prefixed(atProxy ? proxyWho : server,
                           TlsProblem(atProxy ? proxyVerify : verify, t.Error, isAddress)),
                  atProxy ? TFailureParty::Proxy : TFailureParty::Server);
    }
    case CURLE_PROXY:
      return fail(Prefixed(proxyWho, Printable(t.Error)), TFailureParty::Proxy);
    default:
      // Without a status the first hop is blamed, in libcurl's detailed words or, when its buffer
      // is empty, the general text for the code.
      if (!answered)
        return fail(Prefixed(firstWho, Printable(t.Error[0] != 0 ? t.Error : curl_easy_strerror(result))),
                    proxied ? TFailureParty::Proxy : TFailureParty::Network);
      if (status < 200 || status > 299) break;  // the refusal counts, not how its body ended
      return fail(Prefixed(server, Printable(t.Error[0] != 0 ? t.Error : curl_easy_strerror(result))),
                  TFailureParty::Server, answer.Status);
  }

  const bool hasLocation = [&] {
    for (const auto& [name, value] : t.AnswerHeaders)
      if (EqualsNoCase(name, "Location")) return true;
    return false;
  }();
  // 304 is not a redirect although it lies in the range. With no hops left the answer falls
  // through and is reported as a refusal: MaxRedirects of 2 follows two redirects and reports the
  // third.
  if (status >= 300 && status <= 399 && status != 304 && hasLocation && hopsLeft > 0) {
    char* next = nullptr;
    // libcurl resolves a relative Location against the current URL. The string belongs to the
    // handle, hence the copy.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    const std::string nextUrl = next != nullptr ? next : "";
    const std::string scheme = nextUrl.substr(0, nextUrl.find(':'));
    // An empty nextUrl gives an empty scheme and is refused here as well.
    if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https"))
      return fail(server + " answered " + StatusForReason(t.StatusLine, status) +
                      ", redirecting to a scheme other than http and https",
                  TFailureParty::Server, answer.Status);
    // A fetch begun over https may not go on unencrypted.
    if (target.Scheme == "https" && !EqualsNoCase(scheme, "https"))
      return fail(
          server + " answered " + StatusForReason(t.StatusLine, status) + ", redirecting from https to http",
          TFailureParty::Server, answer.Status);
    // The same fill goes along, so dead peers and refused logins count for every hop. This hop's
    // handle stays leased until the chain is done.
    return FetchOnce(request, nextUrl, fill, hopsLeft - 1, retryAfter);
  }

  if (status < 200 || status > 299 || hasLocation) {
    // Through a plain HTTP proxy an answer without Via is the proxy's own;
    // 407 always is.
    // squid adds Via to its own errors too, but marks them: X-Squid-Error,
    // or the standard Proxy-Status naming an error.
    bool hasVia = false;
    bool proxyMarked = false;
    for (const auto& [name, value] : t.AnswerHeaders) {
      hasVia = hasVia || EqualsNoCase(name, "Via");
      proxyMarked = proxyMarked || EqualsNoCase(name, "X-Squid-Error") ||
                    (EqualsNoCase(name, "Proxy-Status") && value.find("error=") != std::string::npos);
    }
    const bool httpProxy = proxied && (proxy.Scheme == "http" || proxy.Scheme == "https");
    // Inside a tunnel a proxy cannot answer for the server, hence the test for http. A 502 without
    // Via is put down to the proxy, one with Via to the server, and one with Via and X-Squid-Error
    // to the proxy again.
    const bool fromProxy = httpProxy && target.Scheme == "http" && (status == 407 || !hasVia || proxyMarked);
    if ((status == 407 || (status == 401 && fromProxy)) && httpProxy)
      return refusedLogin(proxyWho + " answered ", status, t.StatusLine);
    std::string reason =
        (fromProxy ? proxyWho : server) + " answered " + StatusForReason(t.StatusLine, status);
    if (status >= 200 && status <= 299) reason += " with a Location header";
    // The server refused our credentials, so the rest of the fill is answered from this failure by
    // Fetch.
    if (status == 401 && !fromProxy) {
      TTileFailure failure{reason, static_cast<int>(status), TFailureParty::Server};
      std::lock_guard lock(fill.Mutex);
      if (!fill.Login) fill.Login = failure;
    }
    // Not a failure: the answer goes back with status 304 and its freshness headers, without a
    // body and with Arrived not set.
    if (status == 304) return answer;
    return fail(reason, fromProxy ? TFailureParty::Proxy : TFailureParty::Server, answer.Status);
  }
  // Other successes are refused: a 204 has no body and a 206 holds only a part.
  if (status != 200)
    return fail(server + " answered " + std::to_string(status) + " (only 200 brings a tile)",
                TFailureParty::Server, answer.Status);
  answer.Arrived = true;
  // Only CURLE_OK and CURLE_PARTIAL_FILE get this far, so false means a body that broke off, and
  // the caller has to decide what to do with it.
  answer.Complete = result == CURLE_OK;
  answer.Body = std::move(t.Body);
  return answer;
}

namespace {

// The caller owns the new endpoint; nothing here keeps a pointer to it.
TTileSource* NewEndpoint(TCurlEndpointSettings settings) { return new TCurlEndpoint(std::move(settings)); }

// Has static lifetime, so its address stays valid for as long as the library is loaded.
const curl::TModule kModule{NewEndpoint};

}  // namespace

}  // namespace satview

// C linkage keeps the name unmangled, so that it can be looked up by name at run time, and default
// visibility exports it even from a build that hides its symbols. The caller must not free the
// result.
extern "C" __attribute__((visibility("default"))) const satview::curl::TModule* satview_open_curl_module() {
  return &satview::kModule;
}
