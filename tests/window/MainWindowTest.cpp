/*
 * Tests TForm1 from the outside: its layout and captions, its tab order, the pixels its paint box
 * draws, and how it recovers when a fill throws. Tests share no form, so none depends on another's
 * state. Expected geometry goes through Scaled, because the measured text height varies with the
 * fonts at hand. Drawing is compared pixel by pixel with Pattern, and TReportWatcher answers the
 * error box from a timer while the button's click is still running.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Unit1/FormStyle.h"
#include "Unit1/Unit1.h"
#include "base/Errors.h"

using namespace satview;

namespace {

// The stored layout at the text height the window actually measured.
int Scaled(int designValue, const TForm1& form) {
  // At a measured height equal to kDesignTextHeight the value comes back unchanged; at twice that
  // height 153 becomes 306.
  return MulDiv(designValue, QFontMetrics(form.font()).height(), kDesignTextHeight);
}

// Position and size are rounded separately, so the right edge may differ by a pixel from a scaled
// right edge. The form has to round the same way to match.
QRect Scaled(const QRect& design, const TForm1& form) {
  return {Scaled(design.x(), form), Scaled(design.y(), form), Scaled(design.width(), form),
          Scaled(design.height(), form)};
}

// What the paint box shows, drawn by the paint box alone: the image starts
// red, so every pixel the paint box itself does not draw stays red.
QImage PaintBoxPixels(TForm1& form) {
  QImage image(form.PaintBox1->size(), QImage::Format_RGB32);
  image.fill(Qt::red);
  // DrawWindowBackground, one of render's default flags, is left out: Qt would otherwise paint the
  // background first and hide pixels the paint box missed.
  form.PaintBox1->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Opaque, like pixels read from an RGB32 image, so the two compare directly. The values repeat
// only after 256 columns or rows, which exposes a shifted or mirrored picture. At (40, 2): red 280
// % 256 = 24, green 26, blue 42, giving 0xFF181A2A.
uint32_t Pattern(int x, int y) {
  return 0xFF000000u | (static_cast<uint32_t>(x * 7 % 256) << 16) |
         (static_cast<uint32_t>(y * 13 % 256) << 8) | static_cast<uint32_t>((x + y) % 256);
}

// Answers the one modal message box a test expects: notes what it showed and
// presses OK. Gives up on a modal window after about five seconds.
class TReportWatcher {
 public:
  struct TSeen {
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    Qt::TextFormat Format = Qt::AutoText;
  };

  TReportWatcher() {
    // The modal box runs its own event loop, which still delivers this timer; that is how Poll
    // gets to run while the test waits inside click().
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }

  std::vector<TSeen> Seen;
  int Abandoned = 0;

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      // The count covers one unbroken stretch of modal polls, so separate short ones do not add
      // up.
      polls_ = 0;
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // Noted before the click, after which the box need not exist any more.
      Seen.push_back(
          {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat()});
      box->button(QMessageBox::Ok)->click();
    } else if (++polls_ > 500) {
      // 500 polls of 10 ms have passed. Closing the window lets the test fail on its checks
      // instead of hanging.
      ++Abandoned;
      modal->close();
    }
  }

  QTimer timer_;
  int polls_ = 0;
};

TEST(MainWindow, LayoutAndCaptionsAreTheStoredOnesAtTheMeasuredTextHeight) {
  TForm1 form;
  const int textHeight = QFontMetrics(form.font()).height();
  SCOPED_TRACE(testing::Message() << "text height " << textHeight);

  EXPECT_EQ(form.windowTitle(), "Form1");
  EXPECT_EQ(form.pos(), QPoint(235, 334));
  EXPECT_EQ(form.size(), QSize(Scaled(783, form), Scaled(540, form)));
  EXPECT_EQ(form.font().family(), "MS Sans Serif");
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(form.palette().color(QPalette::Window).rgba(), clBtnFace);

  struct Control {
    QWidget* widget;
    const char* name;
    QRect design;
    const char* caption;
  };
  const Control controls[] = {
      {form.PaintBox1, "PaintBox1", {16, 8, 521, 473}, nullptr},
      {form.Button1, "Button1", {584, 112, 153, 25}, "Afrique occidentale"},
      {form.Button2, "Button2", {584, 184, 153, 25}, "Tour Eiffel"},
      {form.Button3, "Button3", {584, 280, 169, 25}, "Maxi Zoom Tour Eiffel"},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.widget, nullptr);
    EXPECT_EQ(c.widget->objectName(), c.name);
    EXPECT_EQ(c.widget->parentWidget(), &form);
    EXPECT_EQ(c.widget->geometry(), Scaled(c.design, form));
    // Here the stored numbers are checked directly, without relying on Scaled.
    if (textHeight == kDesignTextHeight) {
      EXPECT_EQ(c.widget->geometry(), c.design);
    }
    if (c.caption) {
      // The cast holds because only the buttons have a caption in the table; the paint box has
      // nullptr.
      EXPECT_EQ(static_cast<QAbstractButton*>(c.widget)->text(), c.caption);
    }
  }

  ASSERT_NE(form.FBitmap, nullptr);
  EXPECT_TRUE(form.FBitmap->Empty());
}

TEST(MainWindow, TabGoesFromButton1ToButton3) {
  TForm1 form;
  std::vector<std::string> order;
  QWidget* w = form.Button1;
  // The focus chain is a ring that also holds widgets Tab skips, hence the filter and the stop on
  // returning to Button1.
  do {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  } while (w != form.Button1);
  EXPECT_EQ(order, (std::vector<std::string>{"Button1", "Button2", "Button3"}));
}

TEST(MainWindow, PaintBoxShowsThePictureAtTopLeftAndButtonFaceElsewhere) {
  struct Case {
    const char* name;
    int width, height;  // 0 and 0: the picture as the window was created
  };
  const Case cases[] = {
      {"before any fill", 0, 0},
      {"315 x 473", 315, 473},
      {"wider and taller than the paint box", 700, 600},
      {"one row", 40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TForm1 form;
    TBitmap& bitmap = *form.FBitmap;
    bitmap.SetWidth(c.width);
    bitmap.SetHeight(c.height);
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) bitmap.SetPixel(x, y, Pattern(x, y));

    const QImage shown = PaintBoxPixels(form);
    // Each mismatch is counted, but only the first three are printed.
    int wrong = 0, buttonFace = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const bool inPicture = x < bitmap.Width() && y < bitmap.Height();
        const uint32_t expected = inPicture ? Pattern(x, y) : clBtnFace;
        if (shown.pixel(x, y) != expected && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << shown.pixel(x, y)
                        << ", expected " << expected;
        if (!inPicture) ++buttonFace;
      }
    EXPECT_EQ(wrong, 0);
    if (c.width == 315) {
      // The strip beside the picture, 206 pixels wide at the stored layout.
      EXPECT_EQ(buttonFace, (form.PaintBox1->width() - 315) * form.PaintBox1->height());
      // 521 - 315 = 206 columns over 473 rows, 97438 pixels; other text heights give other sizes.
      if (form.PaintBox1->size() == QSize(521, 473)) {
        EXPECT_EQ(buttonFace, 206 * 473);
      }
    }
  }
}

TEST(MainWindow, AnErrorFromAButtonReachesTheStandardReportAndTheWindowGoesOn) {
  TForm1 form;
  form.show();
  // The level tells which preset the fill got (at the stored paint box size).
  struct Case {
    QPushButton* button;
    int level;
    const char* error;
    const char* text;
  };
  // A missing full stop is added, an existing one is not doubled, and an empty message stays
  // empty. Button1 comes again last, on the same form, after earlier failures.
  const Case cases[] = {
      {form.Button1, 16, "Erreur JPEG #53", "Erreur JPEG #53."},
      {form.Button2, 1, "Already ends in a stop.", "Already ends in a stop."},
      {form.Button3, 0, "", ""},
      {form.Button1, 16, "<b>not markup</b>", "<b>not markup</b>."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button->objectName().toStdString() + ": " + c.error);
    // These start at values the checks below reject, so an observer that is never called fails the
    // test.
    bool enabledDuringFill = true;
    Qt::CursorShape cursorDuringFill = Qt::ArrowCursor;
    int level = -1;
    form.FillObserver = [&](const TFillProgress& progress) {
      level = progress.Level;
      // True if even one button is enabled, so the check below demands that all three are
      // disabled.
      enabledDuringFill = form.Button1->isEnabled() || form.Button2->isEnabled() || form.Button3->isEnabled();
      cursorDuringFill = form.cursor().shape();
      throw Exception(c.error);
    };

    // Must exist before the click, which does not return until the box is answered. A new one for
    // each case starts with Seen empty.
    TReportWatcher watcher;
    c.button->click();

    ASSERT_EQ(watcher.Seen.size(), 1u);
    EXPECT_EQ(watcher.Abandoned, 0);
    EXPECT_EQ(watcher.Seen[0].Title, "window_test");
    EXPECT_EQ(watcher.Seen[0].Text, c.text);
    EXPECT_EQ(watcher.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.Seen[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(watcher.Seen[0].Format, Qt::PlainText);

    if (form.PaintBox1->size() == QSize(521, 473)) {
      EXPECT_EQ(level, c.level);
    }
    EXPECT_FALSE(enabledDuringFill);
    EXPECT_EQ(cursorDuringFill, Qt::WaitCursor);
    // click() does nothing on a disabled button, so one left disabled would also spoil a later
    // case.
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button2->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
  }
}

}  // namespace
