/*
 * Turns an OpenSSL verification code into one line for the user. Codes with a plain cause get
 * fixed words; weak keys, trust failures and unlisted codes also carry OpenSSL's own text in
 * brackets, since several codes share one message there.
 */
#include "fetch/CertificateProblem.h"

#include <openssl/x509_vfy.h>

namespace satview {

std::string CertificateProblem(long code) {
  const std::string detail = X509_verify_cert_error_string(code);
  switch (code) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "certificate is for another host name";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "certificate is for another IP address";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not valid yet";
    case X509_V_ERR_CERT_REVOKED:
      return "certificate has been revoked";
    case X509_V_ERR_INVALID_PURPOSE:
      return "certificate is not for a TLS server";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return "certificate uses too weak a key or signature (" + detail + ")";
    // These codes get one remedy, a CA file; the detail in brackets tells them apart.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return "certificate not trusted (" + detail +
             "); to trust it, give its CA's certificate (PEM) with TlsCaFile or --tls-ca-file";
    // X509_V_OK would land here too and read as a refusal, so a caller has to test for it first,
    // as TlsProblem does.
    default:
      return "certificate not accepted (" + detail + ")";
  }
}

}  // namespace satview
