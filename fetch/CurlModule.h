#pragma once

// What the libcurl module and the program that loads it share: one entry
// point that makes an endpoint. Both sides are built from this tree with one
// compiler and one C++ library, so what crosses is C++.

#include "fetch/CurlEndpoint.h"

namespace satview::curl {

struct TModule {
  TTileSource* (*NewEndpoint)(TCurlEndpointSettings settings);
};

// The one symbol the module exports.
using TOpenCurlModule = const TModule* (*)();
inline constexpr const char kOpenCurlModuleSymbol[] = "satview_open_curl_module";

}  // namespace satview::curl
