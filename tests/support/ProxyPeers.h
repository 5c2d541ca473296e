#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Processes.h"

namespace satview::test {

// A real peer from Debian's packages, run in the foreground on a free
// loopback port with a configuration written for it into a private folder.
// Raises std::runtime_error when it is not installed or does not come up:
// scripts/install-deps.sh installs every one, so a missing peer is a fault.
class ConfiguredPeer {
 public:
  uint16_t Port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& Dir() const { return dir_.Path(); }
  std::string ReadLog(const std::string& name) const;
  // Ends the peer and waits for it, leaving its folder: a log read after
  // this holds every line the peer was going to write.
  void Stop() { process_.reset(); }

 protected:
  ConfiguredPeer() = default;
  // Writes config (mode 0600) and starts argv until the port accepts.
  void Start(const std::string& what, const std::filesystem::path& config, const std::string& text,
             const std::vector<std::string>& argv);

  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// nginx over TLS with a certificate of the run's own CA, in front of
// upstream ("host:port", plain HTTP). With http2 it offers h2 by ALPN; its
// access log (ReadLog("access.log")) has one line per request:
// "CONNECTION PROTOCOL URI". It passes an upstream's answer on as it comes,
// never into a file of its own, so that a body without end costs it nothing.
// /moved/PATH redirects to /PATH, and /keyed/PATH
// answers as /PATH only a request with "X-Api-Key: <ApiKey()>".
class NginxProcess : public ConfiguredPeer {
 public:
  NginxProcess(const std::string& upstream, const std::filesystem::path& certPem,
               const std::filesystem::path& keyPem, bool http2);
  const std::string& ApiKey() const { return key_; }

 private:
  std::string key_;
};

// squid asking for a Digest login of made-up credentials.
class SquidDigestProcess : public ConfiguredPeer {
 public:
  SquidDigestProcess();
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }

 private:
  std::string username_;
  std::string password_;
};

// squid as a plain HTTP proxy without a login.
class SquidProcess : public ConfiguredPeer {
 public:
  SquidProcess();

 protected:
  // On a free port of its own, with these access rules.
  explicit SquidProcess(const std::string& rules);
};

// squid asking for an NTLM login, checked by squid's fake helper: any
// username and password pass once the three-message handshake is done.
// squid offers NTLM alone.
class SquidNtlmProcess : public SquidProcess {
 public:
  SquidNtlmProcess();
};

// squid without a login, spoken to over TLS (its https_port) with the given
// certificate.
class SquidHttpsProcess : public ConfiguredPeer {
 public:
  SquidHttpsProcess(const std::filesystem::path& certPem, const std::filesystem::path& keyPem);
};

// dante as a SOCKS5 proxy without a login.
class DanteProcess : public ConfiguredPeer {
 public:
  DanteProcess();
};

}  // namespace satview::test
