#pragma once

#include <string>
#include <vector>

#include "platform/Errors.h"

// The settings of a run, read once before the first tile request.
struct TSettings {
  std::string TileServerHost;  // host or host:port of the tile server
  std::string ProxyServer;     // empty: connect straight to the tile server
  int ProxyPort = 8080;
  std::string ProxyUsername;
  std::string ProxyPassword;  // never printed, logged or taken from a command line
};

class ESettingsError : public Exception {
 public:
  using Exception::Exception;
};

// The settings of this run. The first call, unless InstallSettings came first,
// loads them from the environment and the default settings file.
const TSettings& GetSettings();

// Fixes the settings for the rest of the run (the program's start; tests).
void InstallSettings(const TSettings& settings);

// Takes the settings flags (--settings FILE, --tile-server-host, --proxy-server,
// --proxy-port, --proxy-username) out of args, loads file + environment + flags
// and installs the result. Returns the arguments that are not settings flags,
// in order. Raises ESettingsError with a message naming the setting and its source.
std::vector<std::string> ConfigureSettings(const std::vector<std::string>& args);
