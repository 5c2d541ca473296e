#pragma once

#include <map>
#include <optional>
#include <string>

#include "settings/Settings.h"

// An environment of the given variables alone, for the settings' loaders.
using TEnvMap = std::map<std::string, std::string>;

inline satview::TEnvLookup EnvFrom(const TEnvMap& vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
