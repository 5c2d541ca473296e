#include "app/WindowPreflight.h"

namespace satview {

namespace {

bool Set(const TEnvLookup& env, const char* name) {
  const std::optional<std::string> value = env(name);
  return value && !value->empty();
}

}  // namespace

std::optional<std::string> NoDisplayReason(const TEnvLookup& env) {
  if (const std::optional<std::string> platform = env("QT_QPA_PLATFORM"); platform && !platform->empty()) {
    const std::string name = platform->substr(0, platform->find(':'));
    const bool needsX = name == "xcb";
    const bool needsWayland = name.rfind("wayland", 0) == 0;
    if (needsX && !Set(env, "DISPLAY")) return std::string("no display (QT_QPA_PLATFORM=xcb but DISPLAY is not set)");
    if (needsWayland && !Set(env, "WAYLAND_DISPLAY"))
      return std::string("no display (QT_QPA_PLATFORM=wayland but WAYLAND_DISPLAY is not set)");
    return std::nullopt;
  }
  if (Set(env, "DISPLAY") || Set(env, "WAYLAND_DISPLAY")) return std::nullopt;
  return std::string("no display");
}

std::optional<std::string> FirstUnknownWindowArgument(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const bool toolkitOption = arg.size() > 1 && arg[0] == '-' && arg[1] != '-';
    if (!toolkitOption) return arg;
  }
  return std::nullopt;
}

}  // namespace satview
