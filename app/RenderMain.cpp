// satview-render: "satview render" as a program of its own, linked without
// Qt, for machines that have no window system at all.
#include <optional>
#include <string>
#include <vector>

#include "app/RenderCommand.h"
#include "app/SettingsFlags.h"
#include "fetch/stack/TileStack.h"
#include "settings/Settings.h"

using namespace satview;

int main(int argc, char** argv) {
  ReturnLargeBuffersToTheSystem();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::optional<std::vector<std::string>> rest = ConfigureSettingsAtStart(args);
  if (!rest) return 2;
  return RunRenderCommand(*rest);
}
