#pragma once

#include <string>
#include <string_view>
#include "platform/HttpErrors.h"

namespace satview {

// The request that asks an HTTP proxy for a tunnel to host:port:
//   CONNECT host:port HTTP/1.1
//   Host: host:port
//   Proxy-Authorization: Basic base64(trimmed user ":" trimmed password)
// followed by an empty line. The credentials line is only there with
// basicAuthentication. host is a name, an IPv4 address or an IPv6 address
// (with or without brackets; written with them). Raises EHttpError for an
// empty host, one holding a blank, a control character, '/', '@' or any other
// byte that could change the request, and for a port outside 1..65535; the
// message never holds the credentials.
std::string BuildConnectRequest(std::string_view host, int port, bool basicAuthentication,
                                std::string_view username, std::string_view password);

}  // namespace satview
