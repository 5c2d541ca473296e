/*
 * Loads the libcurl module on the first request for an endpoint, keeps its entry table for later
 * calls, and turns a failed load into an exception.
 */
#include <mutex>
#include <stdexcept>
#include <string>

#include "fetch/CurlEndpoint.h"
#include "fetch/CurlModule.h"
#include "platform/InstalledFiles.h"

namespace satview {

namespace {

// Loaded once for the life of the process: libcurl and OpenSSL keep
// process-wide state.
const curl::TModule& Module() {
  static std::once_flag once;
  static const curl::TModule* module = nullptr;
  static std::string failure;
  // A load that reports failure still returns normally and counts as done: later calls don't try
  // again but throw with the same stored reason.
  std::call_once(once, [] {
    const TModuleSymbol found =
        LoadModuleSymbol("libcurl", SATVIEW_CURL_MODULE_NAME, SATVIEW_CURL_MODULE_FROM_BINDIR,
                         SATVIEW_CURL_MODULE_IN_BUILD, curl::kOpenCurlModuleSymbol);
    if (const auto open = reinterpret_cast<curl::TOpenCurlModule>(found.Address)) module = open();
    failure = found.Failure;
  });
  if (module == nullptr) throw std::runtime_error("HTTP through libcurl is not available: " + failure);
  return *module;
}

}  // namespace

std::unique_ptr<TTileSource> MakeCurlEndpoint(TCurlEndpointSettings settings) {
  // Takes ownership of the raw pointer the module returns.
  return std::unique_ptr<TTileSource>(Module().NewEndpoint(std::move(settings)));
}

}  // namespace satview
