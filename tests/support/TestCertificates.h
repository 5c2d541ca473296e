#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace satview::test {

// PEM files of a small public-key infrastructure made for one test run.
struct TestPki {
  std::filesystem::path caPem;    // the CA certificate a client trusts
  std::filesystem::path certPem;  // the server certificate, signed by that CA
  std::filesystem::path keyPem;   // the server's private key (mode 0600)
};

// Makes, with the openssl command, a fresh CA and a server certificate signed
// by it for the given names: each entry that is an IPv4 or IPv6 address goes
// into the certificate as an IP address, any other as a DNS name (the first
// entry is also the subject's common name). Everything is written under dir,
// which the caller keeps private (a TempDir); the CA's private key never
// leaves it and is not returned. Each call makes a new CA, so two calls give
// a CA that does not vouch for the other's certificate ("the wrong CA").
// Raises std::runtime_error when openssl is missing or fails, with its output.
TestPki MakeTestPki(const std::filesystem::path& dir, const std::vector<std::string>& names);

}  // namespace satview::test
