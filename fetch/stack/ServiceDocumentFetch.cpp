/*
 * Reads a service document whole into memory, from disk or over the network, and reports what goes
 * wrong as EServiceFetch. FetchServiceDocument chooses by whether the URL has a local path; a web
 * URL goes through a curl endpoint made for tiles, built for this one call and driven by a single
 * placeholder tile. Both ways are held to the caller's byte limit.
 */
#include "fetch/stack/ServiceDocumentFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "fetch/CurlEndpoint.h"
#include "fetch/stack/TileStack.h"
#include "services/ServiceUrl.h"

namespace satview {
namespace {

std::string ReadLocalDocument(const std::string& path, uint64_t maxBytes) {
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) throw EServiceFetch("cannot open " + path + " (" + std::strerror(errno) + ")");
  // Checked on the open descriptor, so what is tested is the file being read, not whatever the
  // path names later.
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) throw EServiceFetch(path + " is not a file");
  if (static_cast<uint64_t>(info.st_size) > maxBytes)
    throw EServiceFetch(path + " is " + SizeForMessage(info.st_size) + ", more than the " +
                        SizeForMessage(maxBytes) + " a service document may have");
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EServiceFetch("cannot read " + path + " (" + std::strerror(errno) + ")");
    if (got == 0) break;
    // The file can grow after the size check above. text never exceeds maxBytes, so the unsigned
    // subtraction cannot wrap.
    if (static_cast<uint64_t>(got) > maxBytes - text.size())
      throw EServiceFetch(path + " grew past the " + SizeForMessage(maxBytes) +
                          " a service document may have");
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

std::string ReadServiceDocumentFile(const std::string& path, uint64_t maxBytes) {
  return ReadLocalDocument(path, maxBytes);
}

std::string FetchServiceDocument(const TSettings& settings, const std::string& url, uint64_t maxBytes,
                                 const THttpTimeouts& timeouts) {
  if (const std::optional<std::string> path = LocalPathOfUrl(url)) return ReadLocalDocument(*path, maxBytes);
  // Documents are services' own: libcurl's, with redirects followed.
  TCurlEndpointSettings curl;
  curl.Timeouts = timeouts;
  curl.Limits.MaxBodySize = maxBytes;
  // The same URL whatever the tile, so the tile asked for below only fills the request's form.
  curl.Url = [url](const TTileId&) { return url; };
  SetCurlPath(settings, curl);
  const std::unique_ptr<TTileSource> endpoint = MakeCurlEndpoint(std::move(curl));
  TTileRequest request;
  request.Tile = TTileId::AtDepth(0, 0, 0);
  endpoint->Prepare({request.Tile}, {});
  TTileAnswer answer = endpoint->Fetch(request);
  // Failure may be empty here; the status is then all there is to tell.
  if (!answer.Arrived)
    throw EServiceFetch(answer.Failure
                            ? answer.Failure->Reason
                            : "no document arrived (status " + std::to_string(answer.Status) + ")");
  if (!answer.Complete) throw EServiceFetch("the document was cut short");
  return std::move(answer.Body);
}

}  // namespace satview
