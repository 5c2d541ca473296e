// The tile server over HTTPS, checked with curl against certificates made for
// the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestCertificates.h"
#include "tiles/TileAddress.h"
#include "tools/tileserver/RgbJpeg.h"

using namespace satview;

namespace {

using namespace tileserver;

using satview::test::MakeTestPki;
using satview::test::ProgramResult;
using satview::test::RunProgram;
using satview::test::TempDir;
using satview::test::TestPki;
using satview::test::TileServerProcess;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// curl's exit status and the HTTP status it printed; the body is left in
// dir/body.
ProgramResult Curl(const TempDir& dir, const std::string& url, const std::filesystem::path& caFile) {
  const std::string curl = satview::test::FindInPath("curl");
  if (curl.empty()) throw std::runtime_error("curl is not installed (scripts/install-deps.sh installs it)");
  // The proxy is switched off for every host, so the request goes straight to the local server
  // whatever curl's settings say. Standard output carries only the status code, because the body
  // goes to a file.
  std::vector<std::string> argv{curl,          "--silent",    "--show-error",
                                "--max-time",  "10",          "--noproxy",
                                "*",           "--output",    (dir.Path() / "body").string(),
                                "--write-out", "%{http_code}"};
  // With an empty caFile, curl falls back to its default trust store.
  if (!caFile.empty()) argv.insert(argv.end(), {"--cacert", caFile.string()});
  argv.push_back(url);
  // A body left by an earlier call would otherwise pass for the result of a transfer that failed.
  std::filesystem::remove(dir.Path() / "body");
  return RunProgram(argv, {{"PATH", "/usr/bin:/bin"}}, dir.Path());
}

TEST(TileServerTls, ServesTilesOnlyToClientsThatTrustItsCertificate) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1", "localhost"});
  // Issued for the same names as the first certificate, so a refusal with this CA can only come
  // from the issuer, not from the host name.
  const TestPki wrongCa = MakeTestPki(dir.Path(), {"127.0.0.1", "localhost"});
  const TestPki otherName = MakeTestPki(dir.Path(), {"tiles.example"});
  struct Server {
    const char* Name;
    const TestPki& Pki;
  } servers[] = {{"certificate for 127.0.0.1", pki}, {"certificate for another name", otherName}};
  for (const Server& s : servers) {
    SCOPED_TRACE(s.Name);
    TileServerProcess server(SATVIEW_TILESERVER_EXE,
                             {"--tls-cert", s.Pki.certPem.string(), "--tls-key", s.Pki.keyPem.string()});
    ASSERT_TRUE(server.Tls());
    const std::string url = server.BaseUrl() + TileKeyPath("tq");
    // The address in the URL is what curl compares with the names in the certificate.
    EXPECT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url;
    struct Row {
      const char* Name;
      std::filesystem::path Ca;
      bool Trusted;
    } rows[] = {
        {"its CA", s.Pki.caPem, &s.Pki == &pki},
        {"another CA", wrongCa.caPem, false},
        {"the system's trust store alone", {}, false},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.Name);
      const ProgramResult result = Curl(dir, url, row.Ca);
      if (row.Trusted) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "200");
        // Decoding the body shows that a whole JPEG tile came through, not merely a 200.
        EXPECT_EQ(DecodeJpegToRgb(ReadFile(dir.Path() / "body")).Width, 256);
      } else {
        // 60: the peer's certificate cannot be verified; 51: not for this host.
        EXPECT_TRUE(result.status == 60 || result.status == 51) << result.status << " " << result.err;
        // curl may leave no file or an empty one; either way no byte of a tile was delivered.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "body") && !ReadFile(dir.Path() / "body").empty());
      }
    }
    // Plain HTTP to the TLS port gets no tile.
    const ProgramResult plain = Curl(dir, "http://" + server.HostPort() + TileKeyPath("tq"), {});
    // curl prints 000 when it got no HTTP answer and the code itself when it got an error answer,
    // so both outcomes pass.
    EXPECT_NE(plain.out, "200");
  }
}

TEST(TileServerTls, RefusesToStartWithoutAUsableCertificateAndKey) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1"});
  // A second pair for the same address: its key is valid by itself but does not belong to the
  // first certificate.
  const TestPki other = MakeTestPki(dir.Path(), {"127.0.0.1"});
  const std::string missing = (dir.Path() / "missing.pem").string();
  // Exit status 2 stands for arguments that are incomplete or name a file that cannot be read.
  // Status 1 stands for files that were read but cannot serve TLS together: a key from another
  // pair, or certificate and key swapped.
  struct Row {
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
  } rows[] = {
      {{"--tls-cert", pki.certPem.string()}, 2, "go together"},
      {{"--tls-key", pki.keyPem.string()}, 2, "go together"},
      {{"--tls-cert", missing, "--tls-key", pki.keyPem.string()}, 2, "cannot read the certificate"},
      {{"--tls-cert", pki.certPem.string(), "--tls-key", missing}, 2, "cannot read the key"},
      {{"--tls-cert", pki.certPem.string(), "--tls-key", other.keyPem.string()}, 1, "cannot serve TLS"},
      {{"--tls-cert", pki.keyPem.string(), "--tls-key", pki.certPem.string()}, 1, "cannot serve TLS"},
  };
  for (const Row& row : rows) {
    // The joined arguments name the failing row in the test output.
    std::string trace;
    for (const auto& a : row.Args) trace += a + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> argv{SATVIEW_TILESERVER_EXE, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), row.Args.begin(), row.Args.end());
    const ProgramResult result = RunProgram(argv, {}, dir.Path());
    EXPECT_EQ(result.status, row.Exit) << result.out << result.err;
    // The exit status alone would not tell the rows with status 2 apart, so the message must give
    // the reason too.
    EXPECT_NE(result.err.find(row.Says), std::string::npos) << result.err;
    // The key's text never ends up in a message.
    EXPECT_EQ(result.err.find("PRIVATE KEY"), std::string::npos);
  }
}

}  // namespace
