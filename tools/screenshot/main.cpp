// Takes a picture of the main window after one preset button has been
// pressed, as it shows on the display. A documentation tool, not part of
// satview: run it under a display server such as xvfb-run.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <string>
#include <vector>

#include "Unit1/Unit1.h"
#include "app/SettingsFlags.h"
#include "platform/JpegImage.h"
#include "settings/Settings.h"

using namespace satview;

namespace {

const char kUsage[] =
    "usage: satview-screenshot [SETTINGS FLAGS] [--button N] --output FILE.png\n"
    "  Opens the main window, presses button N (1, 2 or 3; default 2, \"Tour Eiffel\"),\n"
    "  and saves what the display shows of the window. The settings are read as\n"
    "  satview reads them.\n";

// Keeps handling events for the whole span instead of sleeping, since showing, painting and the
// click's effects all need the event loop. One pass spends about 20 ms at most before the clock is
// read again.
void Settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest;
  try {
    // Starts at argv + 1 to leave out the program name; what comes back is parsed below as this
    // tool's own options.
    rest = ConfigureSettings(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ESettingsError& error) {
    std::fprintf(stderr, "satview-screenshot: %s\n", error.what());
    return 2;
  }
  std::string output;
  int button = 2;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--output" && i + 1 < rest.size()) {
      output = rest[++i];
    } else if (rest[i] == "--button" && i + 1 < rest.size() &&
               (rest[i + 1] == "1" || rest[i + 1] == "2" || rest[i + 1] == "3")) {
      // The condition has admitted only "1", "2" or "3", so stoi cannot throw here.
      button = std::stoi(rest[++i]);
    } else {
      // Also reached when --output or --button comes last without a value, or with a button such
      // as 4.
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // QApplication keeps a reference to this count, so it must outlive the application. Being 1, it
  // shows Qt the program name and none of the flags.
  int appArgc = 1;
  QApplication application(appArgc, argv);
  // The screen is known only once the application exists, and its depth is set before the form is
  // built.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    SetDisplayBitsPerPixel(screen->depth());
  }
  TForm1 form;
  form.show();
  Settle(300);
  QPushButton* pressed = button == 1 ? form.Button1 : button == 2 ? form.Button2 : form.Button3;
  pressed->click();
  Settle(300);

  QPixmap picture;
  if (QScreen* screen = form.screen()) picture = screen->grabWindow(form.winId());
  // When the screen grab yields nothing, the widget is rendered into a pixmap instead.
  if (picture.isNull()) picture = form.grab();
  if (!picture.save(QString::fromStdString(output), "PNG")) {
    std::fprintf(stderr, "satview-screenshot: cannot write '%s'\n", output.c_str());
    return 1;
  }
  std::printf("satview-screenshot: %dx%d saved to %s\n", picture.width(), picture.height(), output.c_str());
  return 0;
}
