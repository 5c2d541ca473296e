#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QScreen>

#include "Unit1/Unit1.h"
#include "UnitGMaps/TileStack.h"
#include "UnitGMaps/Settings.h"
#include "app/AreaArgument.h"
#include "app/CacheCommand.h"
#include "app/RenderCommand.h"
#include "app/SettingsFlags.h"
#include "app/WindowPreflight.h"
#include "platform/JpegImage.h"

using namespace satview;

namespace {

std::string Usage() {
  return "usage: satview [SETTINGS FLAGS]                 open the window\n"
         "       satview [SETTINGS FLAGS] --area W,S,E,N  open the window and fill that area\n"
         "       satview [SETTINGS FLAGS] render ARGS...  fill a picture without a window and\n"
         "                                                write it as PNG or GeoTIFF (render --help)\n"
         "       satview [SETTINGS FLAGS] cache info|seed|clear|check ...\n"
         "                                                see, fill ahead, clear or check the tile\n"
         "                                                cache (cache --help)\n"
         "       satview --help                           print this text\n"
         "       satview --version                        print the version\n"
         "\n"
         "In the window, once it shows a picture: the mouse wheel zooms about the pointer,\n"
         "a drag with the left button pans, + and - zoom, the arrow keys pan and Esc\n"
         "stops the fill in flight; the window stays usable while tiles arrive.\n"
         "\n" +
         SettingsUsage();
}

// What the window leaves behind: its exit status, and whether a fill's thread
// was still running when it closed.
struct TWindowEnd {
  int Status = 0;
  bool FillsLeft = false;
};

TWindowEnd RunWindow(int argc, char** argv, const std::optional<TGeoRect>& area) {
  QApplication application(argc, argv);
  // QApplication has taken out its own options; anything left is not ours either.
  if (const QStringList rest = QApplication::arguments(); rest.size() > 1) {
    std::fprintf(stderr, "satview: unknown argument: %s\n%s", rest.at(1).toLocal8Bit().constData(),
                 Usage().c_str());
    return {2, false};
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) SetDisplayBitsPerPixel(screen->depth());

  TForm1 form;
  if (area) form.FillWhenShown(*area);
  form.show();
  const int status = QApplication::exec();
  // A fill's thread ends at its next tile once told; one waiting on the
  // network may take until its time limit, which the user must not wait for.
  return {status, !form.EndFills(std::chrono::milliseconds(300))};
}

}  // namespace

int main(int argc, char** argv) {
  ReturnLargeBuffersToTheSystem();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::puts("satview " SATVIEW_VERSION);
    return 0;
  }

  const std::optional<std::vector<std::string>> configured = ConfigureSettingsAtStart(args);
  if (!configured) return 2;
  std::vector<std::string> rest = *configured;

  if (!rest.empty() && rest[0] == "render") return RunRenderCommand({rest.begin() + 1, rest.end()});
  if (!rest.empty() && rest[0] == "cache") return RunCacheCommand({rest.begin() + 1, rest.end()});

  // Checked before the application starts, so a bad area opens no window.
  std::optional<TGeoRect> area;
  try {
    area = TakeAreaFlag(rest);
  } catch (const EAreaArgumentError& error) {
    std::fprintf(stderr, "satview: %s\n%s", error.what(), Usage().c_str());
    return 2;
  }

  if (const std::optional<std::string> unknown = FirstUnknownWindowArgument(rest)) {
    std::fprintf(stderr, "satview: unknown argument: %s\n%s", unknown->c_str(), Usage().c_str());
    return 2;
  }
  if (const std::optional<std::string> reason = NoDisplayReason(ProcessEnvironment)) {
    std::fprintf(stderr, "satview: %s; use \"satview render ...\" for a picture without a window\n",
                 reason->c_str());
    return 2;
  }

  // QApplication keeps argc and argv for its whole life.
  std::vector<std::string> windowArgs{argv[0]};
  windowArgs.insert(windowArgs.end(), rest.begin(), rest.end());
  std::vector<char*> windowArgv;
  for (std::string& arg : windowArgs) windowArgv.push_back(arg.data());
  windowArgv.push_back(nullptr);
  int windowArgc = static_cast<int>(windowArgs.size());
  const TWindowEnd end = RunWindow(windowArgc, windowArgv.data(), area);
  if (end.FillsLeft) {
    // The window and the toolkit are gone; a thread still in a network wait
    // would meet the destructors of the run's statics (the settings it reads)
    // if the process ended normally, so it ends here without running them.
    std::fflush(nullptr);
    std::_Exit(end.Status);
  }
  return end.Status;
}
