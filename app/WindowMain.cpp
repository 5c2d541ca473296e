// satview-window: the window, a program of its own that satview starts in its
// own place once the command line asks for the window. Only this program
// loads the toolkit; a render loads none of it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include "Unit1/ErrorReport.h"
#include "Unit1/MapWindow.h"
#include "Unit1/ScreenPlacement.h"
#include "Unit1/Unit1.h"
#include "app/CacheCommand.h"
#include "app/RenderCommand.h"
#include "app/SettingsFlags.h"
#include "app/WindowPreflight.h"
#include "fetch/stack/ServiceSource.h"
#include "fetch/stack/TileStack.h"
#include "platform/JpegImage.h"
#include "settings/Settings.h"
#include "view/Bookmarks.h"
#include "view/MapViewport.h"

using namespace satview;

namespace {

// What the window leaves behind: its exit status, and whether a fill's thread
// was still running when it closed.
struct TWindowEnd {
  int Status = 0;
  bool FillsLeft = false;
};

// False for the toolkit's platforms that draw into memory only.
bool ShownToAUser(const QString& platform) { return platform != "offscreen" && platform != "minimal"; }

// The map's export is a render of the view: the same checks, writers and
// file safety as "satview render --area ... --size ... --output FILE".
std::string ExportThroughRender(const TMapExport& job, const TFillContext& context) {
  return RenderViewToFile(job.Area, job.Width, job.Height, job.Output, context);
}

TWindowEnd RunMapWindow(const std::optional<TGeoRect>& area, const TSettingsFlags& flags) {
  TMapWindow map;
  map.BookmarksFile = BookmarksPath(ProcessEnvironment);
  map.Exporter = ExportThroughRender;
  // Paced as "cache seed" is with the same settings.
  const unsigned pauseMs = ResolveFillSettings(GetSettings(), {}, ProcessEnvironment).PauseMs;
  map.Seeder = [pauseMs](const TGeoRect& area, int minZoom, int maxZoom, TTileStack& stack,
                         const std::function<void(const std::string&)>& progress, std::stop_token stop) {
    return SeedView(area, minZoom, maxZoom, stack, pauseMs, progress, stop);
  };
  map.Attribution = QString::fromStdString(GetSettings().Attribution);
  map.Peer = PeerOfSettings(GetSettings());
  try {
    map.Sources = LoadSources(flags, ProcessEnvironment);
  } catch (const std::exception&) {
    // A section that does not load leaves no list to choose from; the run's
    // own source, which did load, still shows.
  }
  PlaceMapWindow(map);
  // Without an area the map opens on the whole world.
  map.ShowArea(area.value_or(TGeoRect{kWorldWest, kWorldSouth, kWorldEast, kWorldNorth}));
  map.show();
  const int status = QApplication::exec();
  return {status, !map.EndFills(std::chrono::milliseconds(300))};
}

TWindowEnd RunWindow(int argc, char** argv, const std::optional<TGeoRect>& area, const TSettingsFlags& flags,
                     const std::optional<std::string>& settingsError) {
  QApplication application(argc, argv);
  // QApplication has taken out its own options; anything left is not ours either.
  if (const QStringList rest = QApplication::arguments(); rest.size() > 1) {
    std::fprintf(stderr, "satview: unknown argument: %s\nsee satview --help\n",
                 rest.at(1).toLocal8Bit().constData());
    return {2, false};
  }
  if (settingsError && !ShownToAUser(QGuiApplication::platformName())) {
    // No one would see the window or its error box: the message on stderr
    // is the whole answer, as for a render.
    return {2, false};
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) SetDisplayBitsPerPixel(screen->depth());

  if (!settingsError && GetSettings().WindowLayout == TWindowLayout::Map) return RunMapWindow(area, flags);

  TForm1 form;
  if (area && !settingsError) form.FillWhenShown(*area);
  // A place that would put part of the window off a small screen gives way,
  // frame included once the window manager has framed it.
  KeepOnScreenWhileFramed(form);
  form.show();
  if (settingsError) {
    // Shown over the window once it is up, as an error of the window's
    // creation is, so that a start from the desktop shows why nothing works.
    QTimer::singleShot(0, &form, [message = *settingsError] { ShowException(message); });
  }
  int status = QApplication::exec();
  if (settingsError) status = 2;
  // A fill's thread ends at its next tile once told; one waiting on the
  // network may take until its time limit, which the user must not wait for.
  return {status, !form.EndFills(std::chrono::milliseconds(300))};
}

// Reads a service's document once, before the window opens, with the fill
// settings the window's stack will have: one that cannot be read or used ends
// the run as a bad setting does.
bool PrepareWindowSource() {
  try {
    const TSettings settings = GetSettings();
    if (ServiceDocumentUrl(settings).empty()) return true;
    PrepareServiceSource(settings, ResolveFillSettings(settings, {}, ProcessEnvironment));
    return true;
  } catch (const ESettingsError& error) {
    std::fprintf(stderr, "satview: %s\n", ErrorText(error.what()).c_str());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ReturnLargeBuffersToTheSystem();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const TStartSettings start = TryConfigureSettings(args);
  if (start.Error) std::fprintf(stderr, "satview: %s\n", start.Error->c_str());
  if (!start.Rest) return 2;
  if (start.Error) {
    // The window opens to show the error; its fills find no tile server
    // rather than settings the user did not give.
    satview::InstallRun(TSettings{});
  }
  std::optional<TWindowCommand> command = CheckWindowCommand(*start.Rest, ProcessEnvironment);
  if (!command) return 2;
  if (!PrepareWindowSource()) return 2;

  // QApplication keeps argc and argv for its whole life.
  std::vector<std::string> windowArgs{argv[0]};
  windowArgs.insert(windowArgs.end(), command->ToolkitArgs.begin(), command->ToolkitArgs.end());
  std::vector<char*> windowArgv;
  for (std::string& arg : windowArgs) windowArgv.push_back(arg.data());
  windowArgv.push_back(nullptr);
  int windowArgc = static_cast<int>(windowArgs.size());
  const TWindowEnd end = RunWindow(windowArgc, windowArgv.data(), command->Area, start.Flags, start.Error);
  if (end.FillsLeft) {
    // The window and the toolkit are gone; a thread still in a network wait
    // would meet the destructors of the run's statics (the settings it reads)
    // if the process ended normally, so it ends here without running them.
    std::fflush(nullptr);
    std::_Exit(end.Status);
  }
  return end.Status;
}
