/*
 * Checks by table when ErrorText adds a full stop: only if the last character's code is above that
 * of '.'.
 */
#include "base/Errors.h"

#include <gtest/gtest.h>

using namespace satview;

namespace {

TEST(ErrorText, AppendsAFullStopAfterCharactersThatSortAfterIt) {
  struct Case {
    const char* message;
    const char* expected;
  };
  // '/' (0x2F) gets one, '-' (0x2D) does not; 0xA9 must count as unsigned.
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

}  // namespace
