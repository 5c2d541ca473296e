/*
 * Runs ApplicationTitle over a table of paths, comparing UTF-8 decoded strings so that non-ASCII
 * letters are checked too.
 */
#include <gtest/gtest.h>

#include <QString>

#include "Unit1/ErrorReport.h"

using namespace satview;

namespace {

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotWithTheRestInLowerCase) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Dots in directories do not count: build.dir/SATVIEW.tar.gz gives "Satview", with the first
  // letter's case kept.
  const Case cases[] = {
      {"/usr/bin/satview", "satview"},
      {"/opt/SatView.exe", "Satview"},
      {"/home/u/build.dir/SATVIEW.tar.gz", "Satview"},
      {"relative/window_test", "window_test"},
      {"/x/.hidden", ""},
      {"/x/\xC3\x89T\xC3\x89.bin", "\xC3\x89t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected));
  }
}

}  // namespace
