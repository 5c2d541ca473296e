#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "tiles/TileGeometry.h"

namespace satview {

// Checks made before the window's toolkit starts: the toolkit ends the process
// on its own when it finds no display, and reports unknown arguments only
// after it has opened one.

// Why no window can open in this environment, or nothing when one can: a
// display server is named (DISPLAY or WAYLAND_DISPLAY), or QT_QPA_PLATFORM
// names a platform that needs none (offscreen, vnc, ...).
std::optional<std::string> NoDisplayReason(const TEnvLookup& env);

// The first argument the window does not take. The toolkit's own options
// begin with a single dash (-platform, -style) and are left to it.
std::optional<std::string> FirstUnknownWindowArgument(const std::vector<std::string>& args);

// satview's usage text: for --help, and after a bad command line.
std::string ProgramUsage();

// What the window is asked to do: the area to fill when it shows, and the
// arguments left for the toolkit.
struct TWindowCommand {
  std::optional<TGeoRect> Area;
  std::vector<std::string> ToolkitArgs;
};

// The window's command line (after the settings flags) checked as a whole:
// the area, the arguments, the display. Nothing after a message on stderr
// for the user (exit status 2).
std::optional<TWindowCommand> CheckWindowCommand(std::vector<std::string> args, const TEnvLookup& env);

}  // namespace satview
