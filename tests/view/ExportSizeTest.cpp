/*
 * Checks the parser for export sizes against accepted and refused text, and the formatter that
 * writes a size back. Refusals come as EExportSize, whose message quotes the input unless it is
 * overlong.
 */
#include <gtest/gtest.h>

#include <string>

#include "view/ExportSize.h"

using namespace satview;

namespace {

TEST(ParseExportSize, TakesWidthByHeightInTheWaysPeopleTypeIt) {
  // Either case of x and the UTF-8 multiplication sign separate the numbers, with or without
  // spaces. That sign's literal is split in two because a hex escape would otherwise take the
  // digits of 480 as its own.
  const struct {
    const char* text;
    int32_t width;
    int32_t height;
  } cases[] = {
      {"1024x684", 1024, 684},
      {"1024 x 684", 1024, 684},
      {" 800X600 ", 800, 600},
      {"640\xC3\x97"
       "480",
       640, 480},
      {"1x1", 1, 1},
      {"100000x3", 100000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TExportSize size = ParseExportSize(c.text);
    EXPECT_EQ(size.Width, c.width);
    EXPECT_EQ(size.Height, c.height);
    // What the formatter writes must parse to the same size, whichever spelling came in.
    EXPECT_EQ(ParseExportSize(ExportSizeText(size)).Width, c.width);
    EXPECT_EQ(ParseExportSize(ExportSizeText(size)).Height, c.height);
  }
  EXPECT_EQ(ExportSizeText({1024, 684}), "1024x684");
}

TEST(ParseExportSize, RefusesWhatIsNoSizeSayingWhatItTakes) {
  // Covers missing parts, signs, fractions, trailing text and both sides of the range: 0 and
  // 100001 fail, while 1 and 100000 pass above.
  const char* refused[] = {"",         "1024",     "x684",      "1024x",     "0x10",
                           "10x0",     "-5x10",    "100001x10", "10x100001", "1.5x10",
                           "10x10x10", "ten x 10", "10 10",     "+5x10",     "1024x684 px"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    try {
      ParseExportSize(text);
      ADD_FAILURE() << "taken";
    } catch (const EExportSize& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("the size is WxH, two whole numbers from 1 to 100000, got '") + text + "'");
    }
  }
  // A paste far longer than any size is refused without being echoed back.
  const std::string pasted(500, '9');
  try {
    ParseExportSize(pasted + "x10");
    ADD_FAILURE() << "taken";
  } catch (const EExportSize& error) {
    EXPECT_EQ(std::string(error.what()), "the size is WxH, two whole numbers from 1 to 100000");
  }
}

}  // namespace
