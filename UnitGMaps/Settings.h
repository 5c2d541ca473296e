#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "platform/HostPort.h"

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
// loads them from the environment and the default settings file. Once a load
// has succeeded the returned object never changes; a failed load raises
// ESettingsError and is tried again by the next call.
const TSettings& GetSettings();

// Fixes the settings for the rest of the run (the program's start; tests).
// References handed out earlier stay valid and keep their old values.
void InstallSettings(const TSettings& settings);

// Takes the settings flags (--settings FILE, --tile-server-host, --proxy-server,
// --proxy-port, --proxy-username) out of args, loads file + environment + flags
// and installs the result. Returns the arguments that are not settings flags,
// in order. Raises ESettingsError with a message naming the setting and its source.
std::vector<std::string> ConfigureSettings(const std::vector<std::string>& args);

// The pieces ConfigureSettings and GetSettings are made of, free of global state.

// Looks up an environment variable; nullopt when it is not set.
using TEnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// Values given on the command line; unset members were not given.
struct TSettingsFlags {
  std::optional<std::string> SettingsFile;  // --settings
  std::optional<std::string> TileServerHost;
  std::optional<std::string> ProxyServer;
  std::optional<std::string> ProxyPort;
  std::optional<std::string> ProxyUsername;
};

// Splits the settings flags (--flag VALUE or --flag=VALUE) off args into flags
// and returns the other arguments in order. A later flag overrides an earlier one.
std::vector<std::string> ParseSettingsFlags(const std::vector<std::string>& args,
                                            TSettingsFlags& flags);

// $XDG_CONFIG_HOME/satview/satview.conf, else $HOME/.config/satview/satview.conf;
// empty when neither variable gives an absolute directory.
std::string DefaultSettingsPath(const TEnvLookup& env);

// Reads the settings file (flags.SettingsFile, else the default one, which may
// be missing), then the SATVIEW_* variables, then the flags; each later source
// overrides the earlier ones key by key. Every value is checked where it is read.
TSettings LoadSettings(const TSettingsFlags& flags, const TEnvLookup& env);

// settings.TileServerHost, or ESettingsError saying how to set it when it is empty.
const std::string& RequireTileServerHost(const TSettings& settings);
