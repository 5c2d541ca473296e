#pragma once

#include <string>

namespace satview {

// OpenSSL's verdict on a peer's certificate (an X509_V_ERR_* code) in one
// line a user can act on: "certificate not trusted (...)", "certificate is
// for another host name", ... in the words our own TLS client used, so that
// a refused certificate reads as it always did. One the user's own CA could
// vouch for also says where to give that CA.
std::string CertificateProblem(long code);

}  // namespace satview
