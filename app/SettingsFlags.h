#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace satview {

// Splits the settings flags (--settings FILE and each setting's flag of
// SettingsTable(), as --flag VALUE or --flag=VALUE) off args into flags and
// returns the other arguments in order. A later flag overrides an earlier one.
// A secret's flag (--proxy-password) raises ESettingsError without showing its value.
std::vector<std::string> ParseSettingsFlags(const std::vector<std::string>& args, TSettingsFlags& flags);

// Takes the settings flags out of args, loads file + environment + flags and
// installs the result with the run's stack. Returns the arguments that are not
// settings flags, in order. Raises ESettingsError with a message naming the
// setting and its source, or ELocalSourceError for an MBTiles file in TileUrl
// that cannot be used.
std::vector<std::string> ConfigureSettings(const std::vector<std::string>& args);

// ConfigureSettings at a program's start: a settings error (or an unusable
// MBTiles file) goes to stderr as "satview: MESSAGE" and gives nothing back
// (the program then exits with 2).
std::optional<std::vector<std::string>> ConfigureSettingsAtStart(const std::vector<std::string>& args);

// What ConfigureSettings found at a start, nothing printed: the window shows
// a settings error in its error box as well as on stderr, and so needs the
// other arguments even when the settings could not be loaded.
struct TStartSettings {
  // The arguments that are not settings flags; nothing when the flags
  // themselves could not be split off.
  std::optional<std::vector<std::string>> Rest;
  // Why the run's settings were not installed, as "satview: MESSAGE" shows it.
  std::optional<std::string> Error;
  // The settings flags that were split off, for loading the file's other
  // sources later.
  TSettingsFlags Flags;
};
TStartSettings TryConfigureSettings(const std::vector<std::string>& args);

// The usage text's part about the settings: the flags, the environment
// variables and the settings file.
std::string SettingsUsage();

}  // namespace satview
