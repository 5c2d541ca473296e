#include <gtest/gtest.h>

#include <QString>

#include "Unit1/ErrorReport.h"
#include "platform/ErrorText.h"

namespace {

TEST(ErrorText, AppendsAFullStopAfterCharactersThatSortAfterIt) {
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"Erreur JPEG #53", "Erreur JPEG #53."},
      {"", ""},
      {"Done.", "Done."},
      {"Why?", "Why?."},
      {"a/", "a/."},
      {"Stop!", "Stop!"},
      {"x-", "x-"},
      {"(a, b)", "(a, b)"},
      {"trailing space ", "trailing space "},
      {"Caf\xC3\xA9", "Caf\xC3\xA9."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorText(c.message), c.expected);
  }
}

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotWithTheRestInLowerCase) {
  struct Case {
    const char* path;
    const char* expected;
  };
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
