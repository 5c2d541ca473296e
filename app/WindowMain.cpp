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

#include "Unit1/Unit1.h"
#include "settings/Settings.h"
#include "fetch/stack/ServiceSource.h"
#include "fetch/stack/TileStack.h"
#include "app/SettingsFlags.h"
#include "app/WindowPreflight.h"
#include "platform/JpegImage.h"

using namespace satview;

namespace {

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
    std::fprintf(stderr, "satview: unknown argument: %s\nsee satview --help\n", rest.at(1).toLocal8Bit().constData());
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
  const std::optional<std::vector<std::string>> configured = ConfigureSettingsAtStart(args);
  if (!configured) return 2;
  std::optional<TWindowCommand> command = CheckWindowCommand(*configured, ProcessEnvironment);
  if (!command) return 2;
  if (!PrepareWindowSource()) return 2;

  // QApplication keeps argc and argv for its whole life.
  std::vector<std::string> windowArgs{argv[0]};
  windowArgs.insert(windowArgs.end(), command->ToolkitArgs.begin(), command->ToolkitArgs.end());
  std::vector<char*> windowArgv;
  for (std::string& arg : windowArgs) windowArgv.push_back(arg.data());
  windowArgv.push_back(nullptr);
  int windowArgc = static_cast<int>(windowArgs.size());
  const TWindowEnd end = RunWindow(windowArgc, windowArgv.data(), command->Area);
  if (end.FillsLeft) {
    // The window and the toolkit are gone; a thread still in a network wait
    // would meet the destructors of the run's statics (the settings it reads)
    // if the process ended normally, so it ends here without running them.
    std::fflush(nullptr);
    std::_Exit(end.Status);
  }
  return end.Status;
}
