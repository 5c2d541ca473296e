#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UnitGMaps/Settings.h"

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

}  // namespace satview
