#include <gtest/gtest.h>

#include <string>

#include "services/WebMercatorPyramid.h"
#include "tests/services/ServiceTestData.h"

namespace satview {
namespace {

using test::Replaced;
using test::ServiceDocument;

TEST(WebMercatorPyramid, FindsMapProxysSetsAndTheirZooms) {
  const TWmtsCapabilities caps = ParseWmtsCapabilities(ServiceDocument("mapproxy-wmts-restful.xml"));
  const std::optional<TWebMercatorPyramid> mercator =
      WebMercatorPyramidOf(*caps.FindMatrixSet("webmercator"));
  ASSERT_TRUE(mercator);
  EXPECT_EQ(mercator->MatrixSet, "webmercator");
  EXPECT_EQ(mercator->TileSize, 256);
  EXPECT_EQ(mercator->MinZoom(), 0);
  EXPECT_EQ(mercator->MaxZoom(), 9);
  ASSERT_NE(mercator->MatrixOf(6), nullptr);
  EXPECT_EQ(*mercator->MatrixOf(6), "06");
  EXPECT_EQ(mercator->MatrixOf(10), nullptr);

  const std::optional<TWebMercatorPyramid> hd = WebMercatorPyramidOf(*caps.FindMatrixSet("webmercator512"));
  ASSERT_TRUE(hd);
  EXPECT_EQ(hd->TileSize, 512);
  EXPECT_EQ(hd->MinZoom(), 0);
  EXPECT_EQ(hd->MaxZoom(), 7);
  EXPECT_EQ(*hd->MatrixOf(0), "00");

  EXPECT_FALSE(WebMercatorPyramidOf(*caps.FindMatrixSet("geodetic")));
}

// The same pyramid under the names other servers give its matrices and CRS.
TEST(WebMercatorPyramid, IdentifiersAndCrsNamesDoNotMatter) {
  const std::string doc = ServiceDocument("mapproxy-wmts-kvp.xml");
  const struct {
    const char* name;
    std::string crs;
    std::string matrixPrefix;
  } cases[] = {
      {"EPSG:3857:N", "EPSG:3857", "EPSG:3857:"},
      {"urn and bare numbers", "urn:ogc:def:crs:EPSG::3857", ""},
      {"http URI", "http://www.opengis.net/def/crs/EPSG/0/3857", "z"},
      {"old Google code", "EPSG:900913", "g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string renamed = Replaced(doc, "<ows:SupportedCRS>EPSG:3857</ows:SupportedCRS>",
                                   "<ows:SupportedCRS>" + c.crs + "</ows:SupportedCRS>");
    for (int z = 0; z < 10; ++z) {
      const std::string old = "<ows:Identifier>0" + std::to_string(z) + "</ows:Identifier>";
      renamed = Replaced(renamed, old,
                         "<ows:Identifier>" + c.matrixPrefix + std::to_string(z) + "</ows:Identifier>");
    }
    const TWmtsCapabilities caps = ParseWmtsCapabilities(renamed);
    const std::optional<TWebMercatorPyramid> pyramid =
        WebMercatorPyramidOf(*caps.FindMatrixSet("webmercator"));
    ASSERT_TRUE(pyramid);
    EXPECT_EQ(pyramid->MaxZoom(), 9);
    EXPECT_EQ(*pyramid->MatrixOf(5), c.matrixPrefix + "5");
  }
}

TEST(WebMercatorPyramid, CrsNames) {
  const struct {
    const char* crs;
    bool mercator;
  } cases[] = {
      {"EPSG:3857", true},
      {"epsg:3857", true},
      {"urn:ogc:def:crs:EPSG:6.18:3:3857", true},
      {"urn:ogc:def:crs:EPSG::102100", true},
      {"EPSG:900913", true},
      {"EPSG:4326", false},
      {"EPSG:38570", false},
      {"EPSG:13857", false},
      {"CRS:84", false},
      {"", false},
      {"3857", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crs);
    EXPECT_EQ(IsWebMercatorCrs(c.crs), c.mercator);
  }
}

TEST(WebMercatorPyramid, SetsThatAreNotThePyramidAreRefused) {
  const std::string doc = ServiceDocument("mapproxy-wmts-kvp.xml");
  const struct {
    const char* name;
    std::string from;
    std::string to;
  } cases[] = {
      {"scale of another zoom", "<ScaleDenominator>4367830.187724357</ScaleDenominator>",
       "<ScaleDenominator>8735660.375448713</ScaleDenominator>"},
      {"scale a little off", "<ScaleDenominator>4367830.187724357</ScaleDenominator>",
       "<ScaleDenominator>4367840</ScaleDenominator>"},
      {"corner shifted", "<TopLeftCorner>-20037508.342789244 20037508.342789244</TopLeftCorner>",
       "<TopLeftCorner>-20037508.342789244 20037000</TopLeftCorner>"},
      {"not square", "<MatrixHeight>128</MatrixHeight>", "<MatrixHeight>64</MatrixHeight>"},
      {"not a power of two", "<MatrixWidth>128</MatrixWidth>\n        <MatrixHeight>128</MatrixHeight>",
       "<MatrixWidth>100</MatrixWidth><MatrixHeight>100</MatrixHeight>"},
      {"other tile size", "<TileWidth>256</TileWidth>\n        <TileHeight>256</TileHeight>",
       "<TileWidth>300</TileWidth><TileHeight>300</TileHeight>"},
      {"other CRS", "<ows:SupportedCRS>EPSG:3857</ows:SupportedCRS>",
       "<ows:SupportedCRS>EPSG:3395</ows:SupportedCRS>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TWmtsCapabilities caps = ParseWmtsCapabilities(Replaced(doc, c.from, c.to));
    EXPECT_FALSE(WebMercatorPyramidOf(*caps.FindMatrixSet("webmercator")));
  }
}

TEST(WebMercatorPyramid, LayerLimitsNarrowTheZooms) {
  const std::string doc = ServiceDocument("mapproxy-wmts-kvp.xml");
  const TWmtsCapabilities caps = ParseWmtsCapabilities(doc);
  const std::vector<TWmtsMatrixLimits> limits{{"03", 0, 7, 0, 7}, {"04", 0, 15, 0, 15}};
  const std::optional<TWebMercatorPyramid> pyramid =
      WebMercatorPyramidOf(*caps.FindMatrixSet("webmercator"), limits);
  ASSERT_TRUE(pyramid);
  EXPECT_EQ(pyramid->MinZoom(), 3);
  EXPECT_EQ(pyramid->MaxZoom(), 4);
  EXPECT_EQ(pyramid->MatrixOf(2), nullptr);

  const std::vector<TWmtsMatrixLimits> part{{"03", 2, 5, 1, 6}, {"05", 0, 40, 0, 31}};
  const std::optional<TWebMercatorPyramid> partial =
      WebMercatorPyramidOf(*caps.FindMatrixSet("webmercator"), part);
  ASSERT_TRUE(partial);
  const struct {
    int zoom;
    int64_t col;
    int64_t row;
    bool held;
  } cases[] = {
      {3, 1, 2, true},   {3, 6, 5, true},  {3, 0, 2, false},  {3, 7, 2, false},
      {3, 1, 1, false},  {3, 1, 6, false}, {5, 31, 31, true}, {5, 0, 32, false},
      {5, 32, 0, false}, {4, 0, 0, false}, {-1, 0, 0, false}, {0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zoom << "/" << c.col << "/" << c.row);
    EXPECT_EQ(partial->Holds(c.zoom, c.col, c.row), c.held);
  }
  // Without limits every tile of every matrix is held, and none beyond.
  const std::optional<TWebMercatorPyramid> whole = WebMercatorPyramidOf(*caps.FindMatrixSet("webmercator"));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->Holds(0, 0, 0));
  EXPECT_TRUE(whole->Holds(9, 511, 511));
  EXPECT_FALSE(whole->Holds(9, 512, 0));
  EXPECT_FALSE(whole->Holds(9, 0, -1));
  EXPECT_FALSE(whole->Holds(10, 0, 0));
}

}  // namespace
}  // namespace satview
