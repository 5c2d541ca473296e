// satview: the command line and the render, without the toolkit. The window
// is satview-window, started in this process's place (same process, same
// arguments): a render then loads and relocates none of the toolkit's
// libraries, which took a fifth of a short render's time.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/CacheCommand.h"
#include "app/RenderCommand.h"
#include "app/ServiceCommand.h"
#include "app/SettingsFlags.h"
#include "app/WindowPreflight.h"
#include "fetch/stack/TileStack.h"
#include "platform/InstalledFiles.h"
#include "settings/Settings.h"

using namespace satview;

namespace {

// Replaces this process with the window program, given argv as it came; returns
// only when that failed, with the exit status after a message.
int StartWindowProgram(char** argv) {
  for (const std::string& path :
       InstalledFileCandidates(SATVIEW_WINDOW_FROM_BINDIR, SATVIEW_WINDOW_IN_BUILD)) {
    if (::access(path.c_str(), X_OK) != 0) continue;
    std::fflush(nullptr);
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "satview: cannot start the window program %s (%s)\n", path.c_str(),
                 std::strerror(errno));
    return 2;
  }
  std::fprintf(stderr, "satview: the window program " SATVIEW_WINDOW_NAME
                       " is not installed; use \"satview render ...\" for a picture without a window\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ReturnLargeBuffersToTheSystem();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(ProgramUsage().c_str(), stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::puts("satview " SATVIEW_VERSION);
    return 0;
  }

  const TStartSettings start = TryConfigureSettings(args);
  const bool windowCommand =
      start.Rest && (start.Rest->empty() || ((*start.Rest)[0] != "render" && (*start.Rest)[0] != "cache" &&
                                             (*start.Rest)[0] != "service"));
  if (start.Error) {
    // The window program shows a settings error in its error box as well as
    // on stderr, which a start from the desktop does not show; it says it
    // itself. Where no window can open, the message is said here.
    if (!windowCommand || NoDisplayReason(ProcessEnvironment)) {
      std::fprintf(stderr, "satview: %s\n", start.Error->c_str());
      return 2;
    }
    return StartWindowProgram(argv);
  }
  const std::vector<std::string>& rest = *start.Rest;

  if (!rest.empty() && rest[0] == "render") return RunRenderCommand({rest.begin() + 1, rest.end()});
  if (!rest.empty() && rest[0] == "cache") return RunCacheCommand({rest.begin() + 1, rest.end()});
  if (!rest.empty() && rest[0] == "service") {
    // The list of sources reads the settings file's sections, so it needs the
    // flags that name the file; they were read once already and hold.
    TSettingsFlags flags;
    ParseSettingsFlags(args, flags);
    return RunServiceCommand({rest.begin() + 1, rest.end()}, flags);
  }

  // Checked here too, so that a bad command line starts no window program.
  if (!CheckWindowCommand(rest, ProcessEnvironment)) return 2;
  return StartWindowProgram(argv);
}
