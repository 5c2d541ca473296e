#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The world picture used when none is given.
inline constexpr const char* kDefaultWorldImage = "/usr/share/xplanet/images/earth.jpg";

struct TServerOptions {
  std::string Host = "127.0.0.1";
  int Port = 8081;
  std::string ImagePath = kDefaultWorldImage;
  int Quality = 85;
  bool Public = false;
  bool Log = false;
  int DelayMs = 0;  // every tile answer held back this long (benchmarks)
  int MaxAgeSeconds = 0;  // > 0: tiles say Cache-Control: max-age=N
  bool Help = false;
  // PEM files of the certificate (chain) and private key; both or neither.
  std::string TlsCertFile;
  std::string TlsKeyFile;
};

// A command line that cannot be used; what() is the message for the user.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Raises EUsageError for unknown
// flags, missing or malformed values, for a non-loopback listen address
// without --public, and for only one of --tls-cert and --tls-key.
TServerOptions ParseServerOptions(const std::vector<std::string>& args);

// True for "localhost", 127.0.0.0/8, ::1 and IPv4-mapped 127.x addresses.
bool IsLoopbackHost(const std::string& host);

std::string UsageText();
