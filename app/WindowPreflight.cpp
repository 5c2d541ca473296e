/*
 * Decides whether the window can be started, before any toolkit code runs, and tells the user why
 * if it cannot. CheckWindowCommand takes the area out of the arguments, then looks for unknown
 * ones, then for a display, and stops with one message at the first failure. What passes is handed
 * on as the area and the toolkit's arguments. The environment is read only through the lookup
 * passed in, so the answer depends on that and the arguments alone.
 */
#include "app/WindowPreflight.h"

#include <cstdio>

#include "app/AreaArgument.h"
#include "app/SettingsFlags.h"

namespace satview {

namespace {

// A variable that exists but is empty counts as not set.
bool Set(const TEnvLookup& env, const char* name) {
  const std::optional<std::string> value = env(name);
  return value && !value->empty();
}

}  // namespace

std::optional<std::string> NoDisplayReason(const TEnvLookup& env) {
  // A platform named here decides alone: the general display test at the end is then not reached.
  if (const std::optional<std::string> platform = env("QT_QPA_PLATFORM"); platform && !platform->empty()) {
    // Drops the platform's parameters, so "xcb:name" is compared as "xcb".
    const std::string name = platform->substr(0, platform->find(':'));
    const bool needsX = name == "xcb";
    // A prefix test, so that variants such as "wayland-egl" need a Wayland display too.
    const bool needsWayland = name.rfind("wayland", 0) == 0;
    if (needsX && !Set(env, "DISPLAY"))
      return std::string("no display (QT_QPA_PLATFORM=xcb but DISPLAY is not set)");
    if (needsWayland && !Set(env, "WAYLAND_DISPLAY"))
      return std::string("no display (QT_QPA_PLATFORM=wayland but WAYLAND_DISPLAY is not set)");
    // Other names pass without a look at DISPLAY, as "offscreen" needs no display server; whether
    // the platform exists is left to the toolkit.
    return std::nullopt;
  }
  // Either display server will do when no platform was asked for.
  if (Set(env, "DISPLAY") || Set(env, "WAYLAND_DISPLAY")) return std::nullopt;
  return std::string("no display");
}

std::optional<std::string> FirstUnknownWindowArgument(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // "-style" passes, while "-", "--style", an empty argument and a plain word do not. A toolkit
    // option's value therefore has to be joined to it, as in "-style=x".
    const bool toolkitOption = arg.size() > 1 && arg[0] == '-' && arg[1] != '-';
    if (!toolkitOption) return arg;
  }
  return std::nullopt;
}

std::string ProgramUsage() {
  return "usage: satview [SETTINGS FLAGS]                 open the window\n"
         "       satview [SETTINGS FLAGS] --area W,S,E,N  open the window and fill that area\n"
         "       satview [SETTINGS FLAGS] render ARGS...  fill a picture without a window and\n"
         "                                                write it as PNG or GeoTIFF (render --help)\n"
         "       satview [SETTINGS FLAGS] cache info|seed|clear|check ...\n"
         "                                                see, fill ahead, clear or check the tile\n"
         "                                                cache (cache --help)\n"
         "       satview [SETTINGS FLAGS] service info|list\n"
         "                                                what the tile source offers, or the\n"
         "                                                sources of the settings file (service --help)\n"
         "       satview --help                           print this text\n"
         "       satview --version                        print the version\n"
         "\n"
         "In the window, once it shows a picture: the mouse wheel zooms about the pointer,\n"
         "a drag with the left button pans, + and - zoom, the arrow keys pan and Esc\n"
         "stops the fill in flight; the window stays usable while tiles arrive.\n"
         "\n" +
         SettingsUsage();
}

// Takes args by value because it uses the list up; the caller's own list stays as it was.
std::optional<TWindowCommand> CheckWindowCommand(std::vector<std::string> args, const TEnvLookup& env) {
  TWindowCommand command;
  // Checked before the toolkit starts, so a bad area opens no window.
  try {
    // Has to come before the check for unknown arguments, which would refuse "--area" for its two
    // dashes.
    command.Area = TakeAreaFlag(args);
  } catch (const EAreaArgumentError& error) {
    std::fprintf(stderr, "satview: %s\nsee satview --help\n", error.what());
    return std::nullopt;
  }
  if (const std::optional<std::string> unknown = FirstUnknownWindowArgument(args)) {
    std::fprintf(stderr, "satview: unknown argument: %s\nsee satview --help\n", unknown->c_str());
    return std::nullopt;
  }
  // Last, so that a mistake in the command line is reported even where there is no display.
  if (const std::optional<std::string> reason = NoDisplayReason(env)) {
    std::fprintf(stderr, "satview: %s; use \"satview render ...\" for a picture without a window\n",
                 reason->c_str());
    return std::nullopt;
  }
  // Only arguments with a single dash are left by now.
  command.ToolkitArgs = std::move(args);
  return command;
}

}  // namespace satview
