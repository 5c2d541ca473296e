// The map window and the form under a real window manager, from outside: keys
// through xdotool, pictures read back from the X server and compared with
// "satview render" of the same view at the same size.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "tests/gui/DisplayUnderTest.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

namespace satview::test {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The share of pixels two pictures have the same, above the bottom rows where
// the map draws its scale bar and status line; 0 when the sizes differ.
double SameShare(const QImage& a, const QImage& b, int bottomRows) {
  if (a.size() != b.size() || a.isNull()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  long same = 0;
  long all = 0;
  for (int j = 0; j < x.height() - bottomRows; ++j)
    for (int i = 0; i < x.width(); ++i, ++all) same += x.pixel(i, j) == y.pixel(i, j);
  return all == 0 ? 0 : static_cast<double>(same) / all;
}

class GuiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = TDisplayUnderTest::Missing();
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    display_ = std::make_unique<TDisplayUnderTest>(1366, 768);
    server_ = std::make_unique<TileServerProcess>(SATVIEW_TILESERVER);
  }

  // satview on the display, with a home and settings folder of its own.
  std::unique_ptr<ChildProcess> StartSatview(const std::vector<std::string>& args,
                                             const std::vector<std::string>& environment = {}) {
    const std::filesystem::path home = display_->Scratch() / "home";
    std::filesystem::create_directories(home);
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-i",
                                     "DISPLAY=" + display_->Display(),
                                     "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_RUNTIME_DIR=" + home.string(),
                                     "PATH=/usr/bin:/bin",
                                     "QT_QPA_PLATFORM=xcb"};
    // The sanitizers' options reach the program under a sanitizer build, so
    // that their suppressions (the system's own libraries) hold there too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(SATVIEW_EXECUTABLE);
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, display_->Scratch() / "satview.log");
  }

  // What "satview render" gives for area at width x height.
  QImage Render(const std::string& area, int width, int height) {
    const std::string out = (display_->Scratch() / "render.png").string();
    const ProgramResult r =
        RunProgram({SATVIEW_EXECUTABLE, "--tile-server-host", server_->HostPort(), "render", "--area", area,
                    "--size", std::to_string(width) + "x" + std::to_string(height), "--output", out},
                   {{"PATH", "/usr/bin:/bin"}, {"HOME", display_->Scratch().string()}}, display_->Scratch());
    if (r.status != 0) ADD_FAILURE() << r.out << r.err;
    return QImage(QString::fromStdString(out));
  }

  // Waits until the map window's title names a view other than before and
  // its picture is what a render of that view at the window's size gives.
  // Returns the view's W,S,E,N.
  std::string WaitForMatchingView(const std::string& window, const std::string& before) {
    const std::regex title("^satview \xE2\x80\x94 (-?[0-9.]+,-?[0-9.]+,-?[0-9.]+,-?[0-9.]+), zoom [0-9]+$");
    std::string area;
    std::string rendered;
    QImage expected;
    double share = 0;
    const bool matched = WaitFor([&] {
      std::smatch m;
      const std::string name = display_->Name(window);
      if (!std::regex_match(name, m, title) || m[1].str() == before) return false;
      const std::optional<std::vector<int>> g = display_->Geometry(window);
      if (!g) return false;
      const std::string key = m[1].str() + "@" + std::to_string((*g)[2]) + "x" + std::to_string((*g)[3]);
      if (key != rendered) {
        expected = Render(m[1].str(), (*g)[2], (*g)[3]);
        rendered = key;
      }
      area = m[1].str();
      // The area in the title is rounded to 6 decimals: a pixel or so may
      // fall the other way.
      share = SameShare(display_->Picture(window), expected, 40);
      return share > 0.995;
    });
    EXPECT_TRUE(matched) << "last view " << rendered << ", " << share << " of the pixels as rendered";
    return area;
  }

  std::unique_ptr<TDisplayUnderTest> display_;
  std::unique_ptr<TileServerProcess> server_;
};

TEST_F(GuiWindow, TheMapFollowsKeysAndResizesWithTheRendersPictures) {
  // An area of the window's shape (1024 x 684 on this screen).
  auto satview = StartSatview({"--tile-server-host", server_->HostPort(), "--window-layout", "map", "--area",
                               "-20.48,0,20.48,20.52"});
  std::vector<std::string> windows;
  ASSERT_TRUE(WaitFor([&] { return !(windows = display_->Windows("zoom [0-9]+$")).empty(); }));
  const std::string window = windows.front();
  const std::optional<std::vector<int>> geometry = display_->Geometry(window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ((*geometry)[2], 1024);
  EXPECT_EQ((*geometry)[3], 684);
  const std::string first = WaitForMatchingView(window, "");
  EXPECT_EQ(first, "-20.480000,0.000000,20.480000,20.520000");

  display_->Keys(window, "plus");
  const std::string zoomed = WaitForMatchingView(window, first);
  EXPECT_EQ(zoomed, "-10.240000,5.130000,10.240000,15.390000");

  display_->Keys(window, "Right");
  const std::string panned = WaitForMatchingView(window, zoomed);
  EXPECT_EQ(panned, "-5.120000,5.130000,15.360000,15.390000");

  display_->Keys(window, "alt+Left");
  EXPECT_EQ(WaitForMatchingView(window, panned), zoomed);

  display_->Run({"xdotool", "windowsize", "--sync", window, "800", "500"});
  WaitForMatchingView(window, zoomed);
  const std::optional<std::vector<int>> resized = display_->Geometry(window);
  ASSERT_TRUE(resized);
  EXPECT_EQ((*resized)[2], 800);
  EXPECT_EQ((*resized)[3], 500);

  // Closed by the window manager, the program ends.
  display_->Keys(window, "alt+F4");
  EXPECT_TRUE(WaitFor([&] { return !satview->Running(); }, 30s));
  EXPECT_EQ(satview->ExitStatus(), 0);
}

// At twice the pixels per point, the map is filled with the screen's own
// pixels: the picture is a render at the window's size in device pixels, not
// a render at half the size with each pixel doubled.
TEST_F(GuiWindow, AtScaleFactorTwoTheMapHasTheScreensPixels) {
  // An area of the window's shape, 1224 x 684 pixels.
  auto satview = StartSatview(
      {"--tile-server-host", server_->HostPort(), "--window-layout", "map", "--area", "-24.48,0,24.48,20.52"},
      {"QT_SCALE_FACTOR=2"});
  std::vector<std::string> windows;
  ASSERT_TRUE(WaitFor([&] { return !(windows = display_->Windows("zoom [0-9]+$")).empty(); }));
  const std::string window = windows.front();
  // Zoom 6 at 1224 pixels; a picture of 612 points, doubled, would be zoom 5.
  EXPECT_EQ(WaitForMatchingView(window, ""), "-24.480000,0.000000,24.480000,20.520000");
  EXPECT_TRUE(display_->Name(window).ends_with(", zoom 6")) << display_->Name(window);
  const std::optional<std::vector<int>> g = display_->Geometry(window);
  ASSERT_TRUE(g);
  // Nine tenths of the screen's 683 x 384 points (612 x 342), in pixels.
  EXPECT_EQ((*g)[2], 1224);
  EXPECT_EQ((*g)[3], 684);
  display_->Keys(window, "alt+F4");
  EXPECT_TRUE(WaitFor([&] { return !satview->Running(); }, 30s));
}

// The title's view once it differs from before, as four numbers.
std::optional<std::vector<double>> TitleArea(const std::string& name) {
  const std::regex title(
      "^satview \xE2\x80\x94 (-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+), zoom [0-9]+$");
  std::smatch m;
  if (!std::regex_match(name, m, title)) return std::nullopt;
  return std::vector<double>{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

// Waits until the window's title names a view other than Before's, which
// it then becomes.
bool WaitForNextTitle(TDisplayUnderTest& display, const std::string& window, std::string& before) {
  return WaitFor([&] {
    const std::string name = display.Name(window);
    if (!TitleArea(name) || name == before) return false;
    before = name;
    return true;
  });
}

// On a real screen, zoomed out with "-" the map shows the whole world with
// grey around it, and panned east with the arrow key it goes on past 180
// degrees into the far west, drawn there.
TEST_F(GuiWindow, TheMapZoomsOutToTheWholeWorldAndWrapsAcross180) {
  auto satview = StartSatview({"--tile-server-host", server_->HostPort(), "--window-layout", "map", "--area",
                               "-20.48,0,20.48,20.52"});
  std::vector<std::string> windows;
  ASSERT_TRUE(WaitFor([&] { return !(windows = display_->Windows("zoom [0-9]+$")).empty(); }));
  const std::string window = windows.front();
  std::string before = WaitForMatchingView(window, "");
  // 40.96 degrees across 1024 pixels: four steps out show 655.36, the
  // whole world and more.
  for (int i = 0; i < 4; ++i) {
    display_->Keys(window, "minus");
    ASSERT_TRUE(WaitForNextTitle(*display_, window, before)) << i;
  }
  const std::vector<double> world = *TitleArea(before);
  // The title reads the world it shows.
  EXPECT_EQ(world, (std::vector<double>{-180, -85.051129, 180, 85.051129})) << before;
  // The filled picture: grey above the world's north edge and west of -180,
  // the world in the middle.
  const QRgb grey = qRgb(0xD0, 0xD0, 0xD0);
  QImage shot;
  EXPECT_TRUE(WaitFor([&] {
    shot = display_->Picture(window).convertToFormat(QImage::Format_RGB32);
    return !shot.isNull() && shot.pixel(512, 20) == grey && shot.pixel(20, 342) == grey &&
           shot.pixel(1003, 342) == grey && shot.pixel(512, 342) != grey &&
           shot.pixel(512, 342) != qRgb(255, 255, 255);
  })) << (shot.isNull() ? "no picture" : "middle " + std::to_string(shot.pixel(512, 342) & 0xFFFFFF));

  // Back in, and east by quarters until the view crosses 180.
  for (int i = 0; i < 4; ++i) {
    display_->Keys(window, "plus");
    ASSERT_TRUE(WaitForNextTitle(*display_, window, before)) << i;
  }
  std::vector<double> area = *TitleArea(before);
  for (int i = 0; i < 20 && area[0] < area[2]; ++i) {
    display_->Keys(window, "Right");
    ASSERT_TRUE(WaitForNextTitle(*display_, window, before)) << i;
    area = *TitleArea(before);
  }
  // Across the antimeridian the title reads West > East, each within 180.
  ASSERT_GT(area[0], area[2]) << before;
  EXPECT_LE(area[0], 180);
  EXPECT_GE(area[2], -180);
  // Both sides drawn as renders of each side give them.
  const int32_t eastPixels =
      static_cast<int32_t>(std::lround((area[2] + 180) / (area[2] + 360 - area[0]) * 1024));
  ASSERT_GT(eastPixels, 100);
  ASSERT_LT(eastPixels, 924);
  char west[128];
  char east[128];
  std::snprintf(west, sizeof west, "%.6f,%.6f,180,%.6f", area[0], area[1], area[3]);
  std::snprintf(east, sizeof east, "-180,%.6f,%.6f,%.6f", area[1], area[2], area[3]);
  const QImage westSide = Render(west, 1024 - eastPixels, 684);
  const QImage eastSide = Render(east, eastPixels, 684);
  ASSERT_FALSE(westSide.isNull());
  ASSERT_FALSE(eastSide.isNull());
  double share = 0;
  EXPECT_TRUE(WaitFor([&] {
    const QImage now = display_->Picture(window);
    const double a = SameShare(now.copy(0, 0, westSide.width(), 684), westSide, 40);
    const double b = SameShare(now.copy(1024 - eastSide.width(), 0, eastSide.width(), 684), eastSide, 40);
    share = std::min(a, b);
    return share > 0.98;
  })) << share
      << " of the pixels as rendered";

  display_->Keys(window, "alt+F4");
  EXPECT_TRUE(WaitFor([&] { return !satview->Running(); }, 30s));
}

TEST_F(GuiWindow, ASettingsErrorOpensTheFormWithTheErrorBoxOnTheScreen) {
  const std::filesystem::path settings = display_->Scratch() / "typo.conf";
  {
    FILE* f = std::fopen(settings.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("ProxyPortt=3128\n", f);
    std::fclose(f);
  }
  auto satview = StartSatview({"--settings", settings.string()});
  std::vector<std::string> forms;
  ASSERT_TRUE(WaitFor([&] { return !(forms = display_->Windows("^Form1$")).empty(); }));
  std::vector<std::string> boxes;
  ASSERT_TRUE(
      WaitFor([&] { return !(boxes = display_->Windows("^Satview-window$|^satview-window$")).empty(); }));
  // The form's place, 235 x 334 for 783 x 540, would leave its lower part off
  // a 1366 x 768 screen: it is moved up, frame and all, onto it.
  std::optional<std::vector<int>> g;
  ASSERT_TRUE(
      WaitFor([&] { return (g = display_->Geometry(forms.front())) && (*g)[1] + (*g)[3] <= 768; }, 30s))
      << (g ? std::to_string((*g)[0]) + "," + std::to_string((*g)[1]) : "no geometry");
  // Moved up only: the left edge stays where its place puts it, inside the frame.
  EXPECT_GE((*g)[0], 235);
  EXPECT_LE((*g)[0], 245);
  EXPECT_GE((*g)[1], 0);
  EXPECT_EQ((*g)[2], 783);
  EXPECT_EQ((*g)[3], 540);

  display_->Keys(boxes.front(), "Return");
  ASSERT_TRUE(WaitFor([&] { return display_->Windows("^Satview-window$|^satview-window$").empty(); }, 30s));
  display_->Keys(forms.front(), "alt+F4");
  ASSERT_TRUE(WaitFor([&] { return !satview->Running(); }, 30s));
  EXPECT_EQ(satview->ExitStatus(), 2);
  std::FILE* log = std::fopen((display_->Scratch() / "satview.log").c_str(), "r");
  ASSERT_NE(log, nullptr);
  std::string text;
  for (int c; (c = std::fgetc(log)) != EOF;) text += static_cast<char>(c);
  std::fclose(log);
  EXPECT_NE(text.find("satview: " + settings.string() + ":1: unknown setting 'ProxyPortt'"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace satview::test
