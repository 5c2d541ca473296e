#include <gtest/gtest.h>

#include <string>

#include "services/WmtsCapabilities.h"
#include "tests/services/ServiceTestData.h"
#include "tests/support/Processes.h"

namespace satview {
namespace {

using test::Replaced;
using test::ServiceDocument;

TEST(WmtsCapabilities, MapProxyRestfulDocument) {
  const TWmtsCapabilities caps = ParseWmtsCapabilities(ServiceDocument("mapproxy-wmts-restful.xml"));
  EXPECT_EQ(caps.Title, "World picture through MapProxy");
  EXPECT_EQ(caps.KvpGetTileUrl, "");  // this service was set up RESTful only
  ASSERT_EQ(caps.Layers.size(), 2u);

  const TWmtsLayer& world = caps.Layers[0];
  EXPECT_EQ(world.Identifier, "world");
  EXPECT_EQ(world.Title, "World picture");
  ASSERT_EQ(world.Styles.size(), 1u);
  EXPECT_EQ(world.Styles[0].Identifier, "default");
  ASSERT_NE(world.DefaultStyle(), nullptr);
  EXPECT_EQ(world.DefaultStyle()->Identifier, "default");
  EXPECT_EQ(world.Formats, std::vector<std::string>{"image/png"});
  ASSERT_EQ(world.Dimensions.size(), 1u);
  EXPECT_EQ(world.Dimensions[0].Identifier, "Time");
  EXPECT_EQ(world.Dimensions[0].Default, "2026-06-01");
  EXPECT_EQ(world.Dimensions[0].Values, (std::vector<std::string>{"2026-01-01", "2026-06-01"}));
  ASSERT_EQ(world.MatrixSetLinks.size(), 2u);
  EXPECT_EQ(world.MatrixSetLinks[0].TileMatrixSet, "webmercator");
  EXPECT_EQ(world.MatrixSetLinks[1].TileMatrixSet, "geodetic");
  ASSERT_EQ(world.ResourceUrls.size(), 1u);
  EXPECT_EQ(world.ResourceUrls[0].Format, "image/png");
  EXPECT_EQ(world.ResourceUrls[0].ResourceType, "tile");
  EXPECT_EQ(world.ResourceUrls[0].Template,
            "http://127.0.0.1:38691/wmts/world/{TileMatrixSet}/{Time}/{TileMatrix}/{TileCol}/{TileRow}.png");
  ASSERT_TRUE(world.Bounds);
  EXPECT_EQ(world.Bounds->West, -180);
  EXPECT_EQ(world.Bounds->South, -85.0511287798066);
  EXPECT_EQ(world.Bounds->East, 180);
  EXPECT_EQ(world.Bounds->North, 85.0511287798066);

  ASSERT_EQ(caps.MatrixSets.size(), 3u);
  const TWmtsMatrixSet* mercator = caps.FindMatrixSet("webmercator");
  ASSERT_NE(mercator, nullptr);
  EXPECT_EQ(mercator->SupportedCrs, "EPSG:3857");
  ASSERT_EQ(mercator->Matrices.size(), 10u);
  const TWmtsTileMatrix& first = mercator->Matrices.front();
  EXPECT_EQ(first.Identifier, "00");
  EXPECT_EQ(first.ScaleDenominator, 559082264.0287176);
  EXPECT_EQ(first.TopLeftX, -20037508.342789244);
  EXPECT_EQ(first.TopLeftY, 20037508.342789244);
  EXPECT_EQ(first.TileWidth, 256);
  EXPECT_EQ(first.TileHeight, 256);
  EXPECT_EQ(first.MatrixWidth, 1);
  EXPECT_EQ(mercator->Matrices.back().Identifier, "09");
  EXPECT_EQ(mercator->Matrices.back().MatrixHeight, 512);
  const TWmtsMatrixSet* hd = caps.FindMatrixSet("webmercator512");
  ASSERT_NE(hd, nullptr);
  EXPECT_EQ(hd->Matrices.front().TileWidth, 512);
  EXPECT_EQ(caps.FindMatrixSet("geodetic")->SupportedCrs, "EPSG:4326");
}

TEST(WmtsCapabilities, MapProxyKvpDocumentGivesTheGetTileAddress) {
  const TWmtsCapabilities caps = ParseWmtsCapabilities(ServiceDocument("mapproxy-wmts-kvp.xml"));
  EXPECT_EQ(caps.KvpGetTileUrl, "http://127.0.0.1:38691/service?");
  ASSERT_EQ(caps.Layers.size(), 2u);
  EXPECT_TRUE(caps.Layers[0].ResourceUrls.empty());
  EXPECT_NE(caps.FindLayer("world_hd"), nullptr);
  EXPECT_EQ(caps.FindLayer("nothing"), nullptr);
}

TEST(WmtsCapabilities, MarkedDefaultStyleWinsOverTheFirst) {
  const std::string doc =
      Replaced(ServiceDocument("mapproxy-wmts-kvp.xml"),
               "<Style>\n        <ows:Identifier>default</ows:Identifier>\n      </Style>",
               "<Style><ows:Identifier>plain</ows:Identifier></Style>"
               "<Style isDefault=\"true\"><ows:Identifier>night</ows:Identifier></Style>");
  const TWmtsCapabilities caps = ParseWmtsCapabilities(doc);
  ASSERT_EQ(caps.Layers[0].Styles.size(), 2u);
  EXPECT_EQ(caps.Layers[0].DefaultStyle()->Identifier, "night");
}

TEST(WmtsCapabilities, LimitsOfTheLayerAreRead) {
  const std::string doc = Replaced(
      ServiceDocument("mapproxy-wmts-kvp.xml"), "<TileMatrixSet>webmercator512</TileMatrixSet>",
      "<TileMatrixSet>webmercator512</TileMatrixSet><TileMatrixSetLimits><TileMatrixLimits>"
      "<TileMatrix>03</TileMatrix><MinTileRow>2</MinTileRow><MaxTileRow>5</MaxTileRow>"
      "<MinTileCol>1</MinTileCol><MaxTileCol>7</MaxTileCol></TileMatrixLimits></TileMatrixSetLimits>");
  const TWmtsCapabilities caps = ParseWmtsCapabilities(doc);
  const TWmtsMatrixSetLink& link = caps.FindLayer("world_hd")->MatrixSetLinks.at(0);
  ASSERT_EQ(link.Limits.size(), 1u);
  EXPECT_EQ(link.Limits[0].TileMatrix, "03");
  EXPECT_EQ(link.Limits[0].MinTileRow, 2);
  EXPECT_EQ(link.Limits[0].MaxTileRow, 5);
  EXPECT_EQ(link.Limits[0].MinTileCol, 1);
  EXPECT_EQ(link.Limits[0].MaxTileCol, 7);
}

// Each row breaks one field of a real document; the message must name it.
TEST(WmtsCapabilities, OddFieldsAreClearErrors) {
  const std::string kvp = ServiceDocument("mapproxy-wmts-kvp.xml");
  const test::TEditedDocument cases[] = {
      {"layer without identifier", "<ows:Identifier>world_hd</ows:Identifier>", "",
       "WMTS capabilities: a Layer has no ows:Identifier"},
      {"layer without format", "<Format>image/jpeg</Format>", "", "Layer 'world_hd' has no Format"},
      {"link to a set that is absent", "<TileMatrixSet>webmercator512</TileMatrixSet>",
       "<TileMatrixSet>elsewhere</TileMatrixSet>",
       "Layer 'world_hd' links to TileMatrixSet 'elsewhere', which Contents does not hold"},
      {"matrix width not a number", "<MatrixWidth>8</MatrixWidth>", "<MatrixWidth>eight</MatrixWidth>",
       "TileMatrix '03' has MatrixWidth 'eight', not a whole number"},
      {"tile width zero", "<TileWidth>512</TileWidth>", "<TileWidth>0</TileWidth>", "has TileWidth '0'"},
      {"scale negative", "<ScaleDenominator>559082264.0287176</ScaleDenominator>",
       "<ScaleDenominator>-1</ScaleDenominator>", "has ScaleDenominator '-1', not a positive number"},
      {"corner with one number", "<TopLeftCorner>-20037508.342789244 20037508.342789244</TopLeftCorner>",
       "<TopLeftCorner>-20037508.342789244</TopLeftCorner>",
       "has TopLeftCorner '-20037508.342789244', not two numbers"},
      {"set without CRS", "<ows:SupportedCRS>EPSG:4326</ows:SupportedCRS>", "",
       "TileMatrixSet 'geodetic' has no SupportedCRS"},
      {"bounds beyond the pole", "<ows:UpperCorner>180.0 85.0511287798066</ows:UpperCorner>",
       "<ows:UpperCorner>180.0 95</ows:UpperCorner>", "WGS84BoundingBox has a latitude outside -90..90"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::ExpectDocumentError([&] { ParseWmtsCapabilities(Replaced(kvp, c.From, c.To)); },
                              "WMTS capabilities", c.Message);
  }
}

TEST(WmtsCapabilities, RootAndContentsAreChecked) {
  const struct {
    const char* name;
    std::string doc;
    std::string message;
  } cases[] = {
      {"empty", "", "WMTS capabilities: the document is empty"},
      {"other root", "<WMS_Capabilities version=\"1.3.0\"/>", "the root element is 'WMS_Capabilities'"},
      {"no contents", "<Capabilities xmlns=\"http://www.opengis.net/wmts/1.0\"/>", "Contents is missing"},
      {"no layer", "<Capabilities><Contents/></Capabilities>", "Contents has no Layer"},
      {"cut short", "<Capabilities><Contents><Layer>", "not well-formed XML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExpectDocumentError([&] { ParseWmtsCapabilities(c.doc); }, "WMTS capabilities", c.message);
  }
}

TEST(WmtsCapabilities, LimitsHold) {
  const std::string kvp = ServiceDocument("mapproxy-wmts-kvp.xml");
  TServiceDocumentLimits small;
  small.MaxBytes = kvp.size() - 1;
  EXPECT_THROW(ParseWmtsCapabilities(kvp, small), EServiceDocument);
  small = {};
  small.MaxBytes = kvp.size();
  EXPECT_NO_THROW(ParseWmtsCapabilities(kvp, small));

  TServiceDocumentLimits fewLayers;
  fewLayers.MaxLayers = 1;
  EXPECT_THROW(ParseWmtsCapabilities(kvp, fewLayers), EServiceDocument);
  TServiceDocumentLimits fewMatrices;
  fewMatrices.MaxMatricesPerSet = 9;  // webmercator has ten
  EXPECT_THROW(ParseWmtsCapabilities(kvp, fewMatrices), EServiceDocument);

  std::string deep = "<Capabilities><Contents>";
  for (int i = 0; i < 100; ++i) deep += "<a>";
  for (int i = 0; i < 100; ++i) deep += "</a>";
  deep += "</Contents></Capabilities>";
  test::ExpectDocumentError([&] { ParseWmtsCapabilities(deep); }, "WMTS capabilities",
                            "nested deeper than 64");
}

// An entity that names a file is never read into the document, and one that
// names a URL never leads to a request.
TEST(WmtsCapabilities, ExternalEntitiesAreNotLoaded) {
  test::TempDir dir;
  const std::string secretPath = (dir.Path() / "secret.txt").string();
  test::WriteBytes(secretPath, "the-file-content");
  const std::string doc =
      Replaced(Replaced(ServiceDocument("mapproxy-wmts-kvp.xml"), "<?xml version=\"1.0\"?>",
                        "<?xml version=\"1.0\"?>\n<!DOCTYPE Capabilities [<!ENTITY secret SYSTEM \"file://" +
                            secretPath + "\">]>"),
               "<ows:Title>World picture through MapProxy</ows:Title>",
               "<ows:Title>before &secret; after</ows:Title>");
  const TWmtsCapabilities caps = ParseWmtsCapabilities(doc);
  EXPECT_EQ(caps.Title.find("the-file-content"), std::string::npos) << caps.Title;
  EXPECT_EQ(caps.Title.find("before"), 0u) << caps.Title;
}

}  // namespace
}  // namespace satview
