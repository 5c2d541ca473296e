/*
 * Builds a throwaway CA and a server certificate by running the openssl command three times: a
 * self-signed CA, a key with a signing request, then the signature over that request. The steps
 * pass data through files in a new numbered directory, so their order matters. MakeTestPki checks
 * the names and writes the extension file first, and a failing step raises an exception that ends
 * the sequence.
 */
#include "tests/support/TestCertificates.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

namespace satview::test {

namespace {

// The buffer has the size of an IPv6 address, which also holds the four bytes of an IPv4 one. Only
// the success of the parse matters, not the bytes.
bool IsIpAddress(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

void RunOpenssl(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  const std::string openssl = FindInPath("openssl");
  if (openssl.empty())
    throw std::runtime_error("the openssl command is not installed (scripts/install-deps.sh installs it)");
  std::vector<std::string> argv{openssl};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child gets PATH alone, so variables such as OPENSSL_CONF in the tester's environment
  // cannot change the result. args must not be empty, as the error text uses its first entry.
  const ProgramResult result = RunProgram(argv, {{"PATH", "/usr/bin:/bin"}}, scratch);
  if (result.status != 0)
    throw std::runtime_error("openssl " + args.front() + " failed (" + std::to_string(result.status) +
                             "): " + result.out + result.err);
}

}  // namespace

TestPki MakeTestPki(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  if (names.empty()) throw std::invalid_argument("MakeTestPki needs at least one host name or address");
  // Several sets may share one directory; each gets its own file names.
  static std::atomic<int> counter{0};
  const std::filesystem::path base = dir / ("pki" + std::to_string(counter++));
  std::filesystem::create_directories(base);
  ::chmod(base.c_str(), 0700);
  const std::filesystem::path scratch = base / "run";
  std::filesystem::create_directories(scratch);
  const auto file = [&](const char* name) { return (base / name).string(); };

  std::string altNames;
  for (const std::string& name : names) {
    // A comma would start another subjectAltName entry and a line break another line of the
    // extension file, so such names are refused before either is built.
    if (name.empty() || name.find_first_of(",\n\r\t ") != std::string::npos)
      throw std::invalid_argument("MakeTestPki: bad host name '" + name + "'");
    altNames += (altNames.empty() ? "" : ",") + std::string(IsIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  {
    // The enclosing block closes the stream, so the text is on disk before openssl reads it.
    std::ofstream ext(file("server.ext"));
    ext << "basicConstraints=critical,CA:FALSE\n"
        << "keyUsage=critical,digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\n"
        << "subjectAltName=" << altNames << "\n";
  }
  const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca{"req",     "-x509",
                              "-days",   "2",
                              "-subj",   "/CN=satview test CA",
                              "-keyout", file("ca.key"),
                              "-out",    file("ca.pem"),
                              "-addext", "basicConstraints=critical,CA:TRUE",
                              "-addext", "keyUsage=critical,keyCertSign,cRLSign"};
  // Inserted after "req", because the subcommand has to stay the first argument.
  ca.insert(ca.begin() + 1, ecKey.begin(), ecKey.end());
  RunOpenssl(ca, scratch);
  std::vector<std::string> request{
      "req", "-subj", "/CN=" + names.front(), "-keyout", file("server.key"), "-out", file("server.csr")};
  request.insert(request.begin() + 1, ecKey.begin(), ecKey.end());
  RunOpenssl(request, scratch);
  // The extensions come from server.ext because the request carries none of these names beyond the
  // common name.
  RunOpenssl({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
              "-CAcreateserial", "-days", "2", "-extfile", file("server.ext"), "-out", file("server.pem")},
             scratch);
  ::chmod(file("server.key").c_str(), 0600);
  ::chmod(file("ca.key").c_str(), 0600);
  return {base / "ca.pem", base / "server.pem", base / "server.key"};
}

}  // namespace satview::test
