#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Unit1/Unit1.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "settings/Settings.h"
#include "tests/render/TestTiles.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

using namespace satview;

namespace satview::test {
namespace {

// What the window looks like from inside a fill, seen by the fill's observer.
struct Inside {
  bool buttonsDisabled = true;
  bool hourglass = true;
  int reports = 0;
};

void Watch(TForm1& form, Inside& inside, TFillProgress& last) {
  form.FillObserver = [&form, &inside, &last](const TFillProgress& p) {
    last = p;
    ++inside.reports;
    inside.buttonsDisabled = inside.buttonsDisabled && !form.Button1->isEnabled() &&
                             !form.Button2->isEnabled() && !form.Button3->isEnabled();
    // The form's own cursor, which the paint box shares.
    inside.hourglass = inside.hourglass && form.cursor().shape() == Qt::WaitCursor &&
                       form.PaintBox1->cursor().shape() == Qt::WaitCursor;
  };
}

void ExpectIdle(TForm1& form) {
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_TRUE(form.Button2->isEnabled());
  EXPECT_TRUE(form.Button3->isEnabled());
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(form.PaintBox1->cursor().shape(), Qt::ArrowCursor);
}

std::vector<uint32_t> Pixels(const TBitmap& b) {
  std::vector<uint32_t> p;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) p.push_back(b.Pixel(x, y));
  return p;
}

// The real road: satview-tileserver behind a tinyproxy that demands Basic
// authentication, as a user runs it.
class WindowFill : public ::testing::Test {
 protected:
  WindowFill() : server_(SATVIEW_TILESERVER) { satview::InstallRun(proxy_.SettingsFor(server_.HostPort())); }

  std::map<std::string, std::string> RenderEnvironment() const {
    return {
        {"HOME", (dir_.Path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
        {"PATH", "/usr/bin:/bin"},
        {"SATVIEW_TILE_SERVER_HOST", server_.HostPort()},
        {"SATVIEW_PROXY_SERVER", "127.0.0.1"},
        {"SATVIEW_PROXY_PORT", std::to_string(proxy_.Port())},
        {"SATVIEW_PROXY_USERNAME", proxy_.Username()},
        {"SATVIEW_PROXY_PASSWORD", proxy_.Password()},
    };
  }

  TempDir dir_;
  TileServerProcess server_;
  TinyproxyProcess proxy_;
};

// Each button: the picture's size and tiles, the window's state during and
// after the fill, and the same pixels as "satview render" gives for it.
TEST_F(WindowFill, EachButtonFillsItsPreset) {
  struct Row {
    int preset;
    int width, height, level, tiles;
  };
  const Row rows[] = {
      {1, 315, 473, 16, 6},
      {2, 521, 389, 1, 20},
      {3, 443, 473, 0, 6},
  };
  TForm1 form;
  form.show();
  for (const Row& row : rows) {
    SCOPED_TRACE("preset " + std::to_string(row.preset));
    QPushButton* button = row.preset == 1 ? form.Button1 : row.preset == 2 ? form.Button2 : form.Button3;
    Inside inside;
    TFillProgress last;
    Watch(form, inside, last);
    button->click();

    ASSERT_TRUE(form.FBitmap);
    EXPECT_EQ(form.FBitmap->Width(), row.width);
    EXPECT_EQ(form.FBitmap->Height(), row.height);
    EXPECT_EQ(last.Level, row.level);
    EXPECT_EQ(last.Total, row.tiles);
    EXPECT_EQ(last.Requested, row.tiles);
    EXPECT_EQ(last.Drawn, row.tiles);
    EXPECT_EQ(inside.reports, row.tiles + 1);
    EXPECT_TRUE(inside.buttonsDisabled);
    EXPECT_TRUE(inside.hourglass);
    ExpectIdle(form);

    const std::string png = (dir_.Path() / ("preset-" + std::to_string(row.preset) + ".png")).string();
    const ProgramResult r =
        RunProgram({SATVIEW_EXECUTABLE, "render", "--preset", std::to_string(row.preset), "--output", png},
                   RenderEnvironment(), dir_.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png), "PNG"));
    image = image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.width(), form.FBitmap->Width());
    ASSERT_EQ(image.height(), form.FBitmap->Height());
    int different = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) different += image.pixel(x, y) != form.FBitmap->Pixel(x, y);
    EXPECT_EQ(different, 0);
  }
}

// "Afrique occidentale" then "Tour Eiffel": before the first tile of the
// second fill lands, the picture is 521 x 389 with the old picture in its
// left 315 columns and white beside it.
TEST_F(WindowFill, TheNextFillStartsOverTheOldPicture) {
  TForm1 form;
  form.show();
  form.Button1->click();
  ASSERT_EQ(form.FBitmap->Width(), 315);
  std::vector<uint32_t> westAfrica = Pixels(*form.FBitmap);

  int checked = 0;
  int wrong = 0;
  form.FillObserver = [&](const TFillProgress& p) {
    if (p.Requested != 0) return;
    ++checked;
    const TBitmap& b = *form.FBitmap;
    ASSERT_EQ(b.Width(), 521);
    ASSERT_EQ(b.Height(), 389);
    for (int y = 0; y < 389; ++y)
      for (int x = 0; x < 521; ++x) {
        const uint32_t want = x < 315 ? westAfrica[y * 315 + x] : TBitmap::kWhite;
        wrong += b.Pixel(x, y) != want;
      }
  };
  form.Button2->click();
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(wrong, 0);
  // The tiles then cover the whole picture.
  EXPECT_NE(Pixels(*form.FBitmap), std::vector<uint32_t>(521 * 389, TBitmap::kWhite));
}

// A fill that ends with an error: the window was filling while it ran, is
// idle again afterwards, and the error reached the standard report.
TEST(WindowFillError, TheWindowComesBackAndTheErrorIsReported) {
  const std::string red = SolidTile(0xE01010);
  ScriptedTileSource source([&](const std::string& key) {
    return key == "tqsss" ? std::string("<html>no tile here</html>") : red;
  });
  TForm1 form;
  form.show();
  Inside inside;
  TFillProgress last;
  Watch(form, inside, last);

  QString reported;
  bool dismissed = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      reported = box->text();
      dismissed = true;
      box->button(QMessageBox::Ok)->click();
    }
  });
  watcher.start(10);
  form.Button1->click();
  watcher.stop();

  EXPECT_TRUE(dismissed);
  EXPECT_EQ(reported.toStdString(), "Erreur JPEG #53.");
  EXPECT_EQ(last.Requested, 1);
  EXPECT_TRUE(inside.buttonsDisabled);
  EXPECT_TRUE(inside.hourglass);
  ExpectIdle(form);
  EXPECT_EQ(source.Keys(), (std::vector<std::string>{"tqssr", "tqsss"}));
}

// Sets environment variables for children started while it lives, and puts
// the old values back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// The real program with --area: once its window shows, it asks for the tiles
// of that area, in the painter's order, once.
TEST(WindowArea, SatviewFillsTheAreaGivenOnItsCommandLine) {
  TempDir dir;
  ScriptedTileSource tiles([tile = SolidTile(0x2080C0)](const std::string&) { return tile; });
  const ScopedEnvironment environment({
      {"HOME", (dir.Path() / "home").string()},
      {"XDG_CONFIG_HOME", (dir.Path() / "config").string()},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"SATVIEW_TILE_SERVER_HOST", tiles.HostPort()},
      {"SATVIEW_PROXY_SERVER", ""},
      {"SATVIEW_PROXY_PORT", std::nullopt},
      {"SATVIEW_PROXY_USERNAME", std::nullopt},
      {"SATVIEW_PROXY_PASSWORD", std::nullopt},
  });
  const std::vector<std::string> want = {"tqssr", "tqsss", "ttrrr", "trttq", "trttt", "tsqqq"};
  ChildProcess satview({SATVIEW_EXECUTABLE, "--area", "-20,-15,20,30"}, dir.Path() / "output");
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tiles.Keys().size() < want.size() && satview.Running() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Time for a second fill, which must not come.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(satview.Running());
  EXPECT_EQ(tiles.Keys(), want);
}

// A bad area ends the program before the application starts: with a display
// platform that does not exist, only a check made before it can exit with 2.
TEST(WindowArea, ABadAreaIsAUsageErrorBeforeAnyWindow) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {{"--area"}, "satview: --area needs a value W,S,E,N\n"},
      {{"--area", "1,2,3"}, "satview: --area needs four finite numbers W,S,E,N, got '1,2,3'\n"},
      {{"--area=1,2,3,4,5"}, "satview: --area needs four finite numbers W,S,E,N, got '1,2,3,4,5'\n"},
      {{"--area", "a,b,c,d"}, "satview: --area needs four finite numbers W,S,E,N, got 'a,b,c,d'\n"},
      {{"--area", "0,0,inf,1"}, "satview: --area needs four finite numbers W,S,E,N, got '0,0,inf,1'\n"},
      {{"--area", "0,0,1e999,1"}, "satview: --area needs four finite numbers W,S,E,N, got '0,0,1e999,1'\n"},
      {{"--area", ""}, "satview: --area needs four finite numbers W,S,E,N, got ''\n"},
      {{"--area", "5,0,4,1"}, "satview: --area: West must be less than East\n"},
      {{"--area", "4,0,4,1"}, "satview: --area: West must be less than East\n"},
      {{"--area", "0,1,1,1"}, "satview: --area: South must be less than North\n"},
      {{"--area", "0,0,1,1", "--area=0,0,2,2"}, "satview: --area given twice\n"},
  };
  TempDir dir;
  const std::map<std::string, std::string> environment = {
      {"HOME", (dir.Path() / "home").string()},
      {"XDG_CONFIG_HOME", (dir.Path() / "config").string()},
      {"PATH", "/usr/bin:/bin"},
      {"QT_QPA_PLATFORM", "no-such-platform"},
      {"SATVIEW_TILE_SERVER_HOST", "127.0.0.1:9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<std::string> argv{SATVIEW_EXECUTABLE};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const ProgramResult r = RunProgram(argv, environment, dir.Path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, row.message.size()), row.message);
    EXPECT_EQ(r.err.substr(row.message.size()), "see satview --help\n");
  }
}

}  // namespace
}  // namespace satview::test
