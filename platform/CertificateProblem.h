#pragma once

#include <string>

namespace satview {

// OpenSSL's verdict on a peer's certificate (an X509_V_ERR_* code) in one
// line a user can act on: "certificate not trusted (...)", "certificate is
// for another host name", ... Shared by our TLS module and the libcurl one,
// so that a refused certificate reads the same whichever client met it.
std::string CertificateProblem(long code);

}  // namespace satview
