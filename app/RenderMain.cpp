// satview-render: "satview render" as a program of its own, linked without
// Qt, for machines that have no window system at all.
#include <cstdio>
#include <string>
#include <vector>

#include "UnitGMaps/Settings.h"
#include "app/RenderCommand.h"
#include "app/SettingsFlags.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> rest;
  try {
    rest = ConfigureSettings(args);
  } catch (const ESettingsError& error) {
    std::fprintf(stderr, "satview: %s\n", error.what());
    return 2;
  }
  return RunRenderCommand(rest);
}
