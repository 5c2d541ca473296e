/*
 * Checks how typed text becomes a place to show. The count of comma-separated numbers picks the
 * variant: two or three give a point, four give an area. Text that fits none of these, or holds
 * values out of range, raises EGoToText with a reason fit to show.
 */
#include <gtest/gtest.h>

#include <string>

#include "view/GoToText.h"

using namespace satview;

namespace {

TEST(ParseGoToText, TakesAPointAPointWithItsZoomOrAnArea) {
  {
    // A point is typed latitude first, and without a third number its zoom stays unset.
    const TGoTo got = ParseGoToText("48.8584, 2.2945");
    const auto* point = std::get_if<TGoToPoint>(&got);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->Point.Lat, 48.8584);
    EXPECT_EQ(point->Point.Lon, 2.2945);
    EXPECT_FALSE(point->Zoom);
  }
  {
    // The limits themselves are allowed: latitude -90, longitude 180 and zoom 20. Spaces around
    // the numbers are ignored.
    const TGoTo got = ParseGoToText(" -90 ,180,20 ");
    const auto* point = std::get_if<TGoToPoint>(&got);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->Point.Lat, -90);
    EXPECT_EQ(point->Point.Lon, 180);
    EXPECT_EQ(point->Zoom, 20);
  }
  {
    // An area is typed W,S,E,N, so longitude comes first here, the reverse of a point.
    const TGoTo got = ParseGoToText("-20.000000,-15.000000,20.000000,30.000000");
    const auto* area = std::get_if<TGeoRect>(&got);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(*area, (TGeoRect{-20, -15, 20, 30}));
  }
  // Zoom 0 is a real zoom and must not be confused with an unset one; an empty optional would not
  // equal 0.
  const TGoTo zero = ParseGoToText("0,0,0");
  EXPECT_EQ(std::get<TGoToPoint>(zero).Zoom, 0);
}

TEST(ParseGoToText, RefusesWhatItCannotShowWithAReason) {
  // The number of fields is judged before their content: "48.8," has two fields, so the empty
  // second one is reported as no number. 1e999 is refused because it exceeds a double. The 201
  // digits are a single field, yet the length is the reason given, so that check comes first.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "expected lat,lon or lat,lon,zoom or W,S,E,N"},
      {"48.8", "expected lat,lon or lat,lon,zoom or W,S,E,N"},
      {"1,2,3,4,5", "expected lat,lon or lat,lon,zoom or W,S,E,N"},
      {"48.8;2.3", "expected lat,lon or lat,lon,zoom or W,S,E,N"},
      {"a,b", "not a number: 'a'"},
      {"48.8,", "not a number: ''"},
      {"1e999,0", "not a number: '1e999'"},
      {"nan,0", "not a number: 'nan'"},
      {"0x10,0", "not a number: '0x10'"},
      {"90.0001,0", "a latitude must lie within -90 and 90"},
      {"0,-180.5", "a longitude must lie within -180 and 180"},
      {"0,0,21", "the zoom must be a whole number 0 to 20"},
      {"0,0,-1", "the zoom must be a whole number 0 to 20"},
      {"0,0,2.5", "the zoom must be a whole number 0 to 20"},
      {"5,0,4,1", "West must be less than East"},
      {"0,1,1,1", "South must be less than North"},
      {"-181,0,1,1", "a longitude must lie within -180 and 180"},
      {"0,-91,1,1", "a latitude must lie within -90 and 90"},
      {std::string(201, '1'), "the text is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseGoToText(c.text);
      ADD_FAILURE() << "taken";
    } catch (const EGoToText& error) {
      EXPECT_EQ(std::string(error.what()), c.reason);
    }
  }
}

}  // namespace
