#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace satview;

namespace {

// Only A-Z and a-z pair up; a shortcut such as c | 0x20 would also pair
// '@' with '`', '[' with '{' and bytes above 0x7F with others.
TEST(EqualsNoCase, PairsOnlyAsciiLetters) {
  const struct {
    std::string a;
    std::string b;
    bool equal;
  } rows[] = {
      {"", "", true},
      {"Content-Length", "cONTENT-lENGTH", true},
      {"http://", "HTTP://", true},
      {"AZaz", "azAZ", true},
      {"Location", "Locations", false},
      {"Location", "", false},
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"\xC9", "\xE9", false},
      {"\x80", "\xA0", false},
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {std::string("a\0b", 3), "a", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(EqualsNoCase(row.a, row.b), row.equal);
    EXPECT_EQ(EqualsNoCase(row.b, row.a), row.equal);
  }
}

}  // namespace
