#pragma once

#include <cstdint>
#include <string>

#include "base/Errors.h"
#include "platform/HttpClient.h"
#include "settings/Settings.h"

namespace satview {

// A service's document (capabilities, TileJSON) could not be read; what()
// says why without credentials.
class EServiceFetch : public Exception {
 public:
  using Exception::Exception;
};

// The bytes of the document at url: a file:/// URL is read from this machine,
// an http:// or https:// one is fetched as tiles are, through the settings'
// proxy, CA file and user agent. A document over maxBytes, an answer other
// than 200 or one cut short raises EServiceFetch.
std::string FetchServiceDocument(const TSettings& settings, const std::string& url, uint64_t maxBytes,
                                 const THttpTimeouts& timeouts = {});

// The bytes of the document in the file at path, with the same limit.
std::string ReadServiceDocumentFile(const std::string& path, uint64_t maxBytes);

}  // namespace satview
