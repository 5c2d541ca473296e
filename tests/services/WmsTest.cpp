#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "services/WmsCapabilities.h"
#include "services/WmsGetMap.h"
#include "tests/services/ServiceTestData.h"

namespace satview {
namespace {

using test::Replaced;
using test::ServiceDocument;

TEST(WmsCapabilities, DocumentsOfMapServerAndMapProxy) {
  const struct {
    const char* file;
    const char* version;
    const char* getMap;
    std::vector<std::string> layers;
    const char* firstFormat;
    double south;
    const char* attribution;
  } cases[] = {
      {"mapserver-wms-1.3.0.xml",
       "1.3.0",
       "http://127.0.0.1:45678/cgi-bin/mapserv?map=/tmp/h5fx/world.map&",
       {"world_map", "world"},
       "image/png",
       -90,
       "Bundled world picture"},
      {"mapserver-wms-1.1.1.xml",
       "1.1.1",
       "http://127.0.0.1:45678/cgi-bin/mapserv?map=/tmp/h5fx/world.map&",
       {"world_map", "world"},
       "image/png",
       -90,
       "Bundled world picture"},
      {"mapproxy-wms-1.3.0.xml",
       "1.3.0",
       "http://127.0.0.1:38691/service?",
       {"world", "world_hd"},
       "image/png",
       -85.0511287798066,
       ""},
      {"mapproxy-wms-1.1.1.xml",
       "1.1.1",
       "http://127.0.0.1:38691/service?",
       {"world", "world_hd"},
       "image/png",
       -85.0511287798066,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const TWmsCapabilities caps = ParseWmsCapabilities(ServiceDocument(c.file));
    EXPECT_EQ(caps.Version, c.version);
    EXPECT_EQ(caps.GetMapUrl, c.getMap);
    ASSERT_FALSE(caps.Formats.empty());
    EXPECT_EQ(caps.Formats.front(), c.firstFormat);
    std::vector<std::string> names;
    for (const TWmsLayer& layer : caps.Layers) names.push_back(layer.Name);
    EXPECT_EQ(names, c.layers);
    const TWmsLayer& last = caps.Layers.back();
    EXPECT_EQ(last.WebMercatorCrs(), "EPSG:3857");
    ASSERT_TRUE(last.Bounds);
    EXPECT_EQ(last.Bounds->South, c.south);
    EXPECT_EQ(last.Bounds->East, 180);
    EXPECT_EQ(last.Attribution, c.attribution);
  }
}

TEST(WmsCapabilities, InheritedCrsAndStyles) {
  // MapProxy's 1.3.0 layers name no CRS of their own: they have their parent's.
  const TWmsCapabilities caps = ParseWmsCapabilities(ServiceDocument("mapproxy-wms-1.3.0.xml"));
  ASSERT_NE(caps.FindLayer("world_hd"), nullptr);
  EXPECT_EQ(caps.FindLayer("world_hd")->Crs,
            (std::vector<std::string>{"EPSG:3857", "EPSG:900913", "EPSG:4326"}));

  const std::string styled =
      Replaced(ServiceDocument("mapserver-wms-1.3.0.xml"), "<Name>world</Name>",
               "<Name>world</Name><Style><Name>night</Name><Title>At night</Title></Style>");
  const TWmsCapabilities styledCaps = ParseWmsCapabilities(styled);
  const TWmsLayer* world = styledCaps.FindLayer("world");
  ASSERT_NE(world, nullptr);
  ASSERT_EQ(world->Styles.size(), 1u);
  EXPECT_EQ(world->Styles[0].Name, "night");
  EXPECT_EQ(world->Styles[0].Title, "At night");

  // Only the old name of Web Mercator.
  const std::string old =
      Replaced(Replaced(ServiceDocument("mapserver-wms-1.1.1.xml"), "<SRS>EPSG:3857</SRS>", ""),
               "<SRS>EPSG:900913</SRS>", "");
  const TWmsCapabilities oldCaps = ParseWmsCapabilities(old);
  ASSERT_NE(oldCaps.FindLayer("world"), nullptr);
  EXPECT_EQ(oldCaps.FindLayer("world")->WebMercatorCrs(), "");
  const std::string google = Replaced(old, "<SRS>EPSG:4326</SRS>", "<SRS>EPSG:4326 EPSG:900913</SRS>");
  const TWmsCapabilities googleCaps = ParseWmsCapabilities(google);
  ASSERT_NE(googleCaps.FindLayer("world"), nullptr);
  EXPECT_EQ(googleCaps.FindLayer("world")->WebMercatorCrs(), "EPSG:900913");
}

TEST(WmsCapabilities, OddFieldsAreClearErrors) {
  const std::string doc = ServiceDocument("mapserver-wms-1.3.0.xml");
  const test::TEditedDocument cases[] = {
      {"no version", "<WMS_Capabilities version=\"1.3.0\"", "<WMS_Capabilities",
       "the root element has no version"},
      {"no GetMap", "GetMap>", "GetNothing>", "Capability has no Request GetMap"},
      {"bad bound", "<westBoundLongitude>-180.000000</westBoundLongitude>",
       "<westBoundLongitude>west</westBoundLongitude>",
       "EX_GeographicBoundingBox has westBoundLongitude 'west'"},
      {"north below south", "<northBoundLatitude>90.000000</northBoundLatitude>",
       "<northBoundLatitude>-95</northBoundLatitude>", "has a latitude outside -90..90"},
      {"style without name", "<Name>world</Name>", "<Name>world</Name><Style><Title>x</Title></Style>",
       "Layer 'world' has a Style without Name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::ExpectDocumentError([&] { ParseWmsCapabilities(Replaced(doc, c.From, c.To)); }, "WMS capabilities",
                              c.Message);
  }
  EXPECT_THROW(ParseWmsCapabilities(ServiceDocument("mapproxy-wmts-kvp.xml")), EServiceDocument);
}

TEST(WmsGetMap, TileBoxesInWebMercator) {
  const struct {
    TTileId tile;
    TMercatorBox box;
  } cases[] = {
      {TTileId::AtDepth(0, 0, 0),
       {-20037508.342789244, -20037508.342789244, 20037508.342789244, 20037508.342789244}},
      {TTileId::AtDepth(1, 1, 0), {0, 0, 20037508.342789244, 20037508.342789244}},
      {TTileId::AtDepth(1, 0, 1), {-20037508.342789244, -20037508.342789244, 0, 0}},
      {TTileId::AtDepth(2, 3, 3),
       {10018754.171394622, -20037508.342789244, 20037508.342789244, -10018754.171394622}},
      {TTileId::AtDepth(20, 0, 0),
       {-20037508.342789244, 20037470.1242751, -20037470.1242751, 20037508.342789244}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.tile.Depth() << " x " << c.tile.X << " y " << c.tile.Y);
    const TMercatorBox box = MercatorBoxOfTile(c.tile);
    EXPECT_EQ(box.MinX, c.box.MinX);
    EXPECT_EQ(box.MinY, c.box.MinY);
    EXPECT_EQ(box.MaxX, c.box.MaxX);
    EXPECT_EQ(box.MaxY, c.box.MaxY);
    // The equator and the meridian are 0, never -0, which a URL would show.
    for (double edge : {box.MinX, box.MinY, box.MaxX, box.MaxY})
      if (edge == 0) {
        EXPECT_FALSE(std::signbit(edge));
      }
  }
  // Neighbours share their edge exactly, so no pixel row falls between them.
  for (int32_t x = 0; x < 1000; ++x)
    ASSERT_EQ(MercatorBoxOfTile(TTileId::AtDepth(17, x, 5)).MaxX,
              MercatorBoxOfTile(TTileId::AtDepth(17, x + 1, 5)).MinX);
}

TEST(WmsGetMap, VersionsNameTheCrsTheirWay) {
  TWmsGetMap request;
  request.ServiceUrl = "http://127.0.0.1:45678/cgi-bin/mapserv?map=/tmp/h5fx/world.map&";
  request.Layers = "world";
  const TTileId tile = TTileId::AtDepth(1, 1, 0);
  EXPECT_EQ(WmsGetMapUrl(request, tile),
            "http://127.0.0.1:45678/cgi-bin/mapserv?map=/tmp/h5fx/"
            "world.map&SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap"
            "&LAYERS=world&STYLES=&CRS=EPSG:3857&BBOX=0,0,20037508.342789244,20037508.342789244&WIDTH=256&"
            "HEIGHT=256"
            "&FORMAT=image/png");
  request.Version = "1.1.1";
  request.ServiceUrl = "http://127.0.0.1:38691/service";
  request.Layers = "world,world_hd";
  request.Styles = "night,";
  request.Format = "image/jpeg";
  request.Crs = "EPSG:900913";
  request.Width = request.Height = 512;
  request.Transparent = true;
  EXPECT_EQ(
      WmsGetMapUrl(request, tile),
      "http://127.0.0.1:38691/service?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=world,world_hd"
      "&STYLES=night,&SRS=EPSG:900913&BBOX=0,0,20037508.342789244,20037508.342789244&WIDTH=512&HEIGHT=512"
      "&FORMAT=image/jpeg&TRANSPARENT=TRUE");
}

TEST(WmsGetMap, ChosenFromTheCapabilities) {
  const TWmsCapabilities caps = ParseWmsCapabilities(ServiceDocument("mapserver-wms-1.3.0.xml"));
  const TWmsGetMap request = ChooseWmsGetMap(caps, {.Layer = "world", .Transparent = true});
  EXPECT_EQ(request.ServiceUrl, "http://127.0.0.1:45678/cgi-bin/mapserv?map=/tmp/h5fx/world.map&");
  EXPECT_EQ(request.Version, "1.3.0");
  EXPECT_EQ(request.Layers, "world");
  EXPECT_EQ(request.Styles, "");
  EXPECT_EQ(request.Format, "image/png");
  EXPECT_EQ(request.Crs, "EPSG:3857");
  EXPECT_TRUE(request.Transparent);
  EXPECT_EQ(ChooseWmsGetMap(caps, {.Layer = "world", .Format = "image/jpeg"}).Format, "image/jpeg");

  const std::string google = Replaced(ServiceDocument("mapserver-wms-1.1.1.xml"), "<SRS>EPSG:3857</SRS>", "");
  const TWmsGetMap old = ChooseWmsGetMap(ParseWmsCapabilities(google), {.Layer = "world_map"});
  EXPECT_EQ(old.Version, "1.1.1");
  EXPECT_EQ(old.Crs, "EPSG:900913");

  const std::string styled = Replaced(ServiceDocument("mapserver-wms-1.3.0.xml"), "<Name>world</Name>",
                                      "<Name>world</Name><Style><Name>night</Name></Style>");
  EXPECT_EQ(ChooseWmsGetMap(ParseWmsCapabilities(styled), {.Layer = "world", .Style = "night"}).Styles,
            "night");
}

TEST(WmsGetMap, ChoicesThatDoNotFitAreClearErrors) {
  const TWmsCapabilities caps = ParseWmsCapabilities(ServiceDocument("mapserver-wms-1.3.0.xml"));
  const std::string noMercator =
      Replaced(ServiceDocument("mapproxy-wms-1.3.0.xml"), "<CRS>EPSG:3857</CRS>", "");
  const TWmsCapabilities onlyOld = ParseWmsCapabilities(Replaced(noMercator, "<CRS>EPSG:900913</CRS>", ""));
  const struct {
    const char* name;
    const TWmsCapabilities& caps;
    TWmsWanted wanted;
    std::string message;
  } cases[] = {
      {"several layers",
       caps,
       {},
       "there are several layers ('world_map', 'world'): set Layer to one of them"},
      {"unknown layer",
       caps,
       {.Layer = "sea"},
       "there is no Layer 'sea'; the layers are 'world_map', 'world'"},
      {"unknown style", caps, {.Layer = "world", .Style = "night"}, "Layer 'world' has no Style 'night'"},
      {"unknown format",
       caps,
       {.Layer = "world", .Format = "image/webp"},
       "GetMap has no Format 'image/webp'"},
      {"no Web Mercator",
       onlyOld,
       {.Layer = "world"},
       "Layer 'world' is not offered in EPSG:3857 or EPSG:900913; its CRSs are 'EPSG:4326'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExpectDocumentError([&] { ChooseWmsGetMap(c.caps, c.wanted); }, "WMS capabilities", c.message);
  }
}

TEST(WmsCapabilities, CapabilitiesRequest) {
  const struct {
    const char* service;
    const char* expected;
  } cases[] = {
      {"http://h.invalid/wms", "http://h.invalid/wms?SERVICE=WMS&REQUEST=GetCapabilities"},
      {"http://h.invalid/wms?", "http://h.invalid/wms?SERVICE=WMS&REQUEST=GetCapabilities"},
      {"http://h.invalid/mapserv?map=a.map",
       "http://h.invalid/mapserv?map=a.map&SERVICE=WMS&REQUEST=GetCapabilities"},
      {"http://h.invalid/wms?service=WMS&request=GetCapabilities&version=1.1.1",
       "http://h.invalid/wms?service=WMS&request=GetCapabilities&version=1.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(WmsCapabilitiesUrl(c.service), c.expected);
  }
}

}  // namespace
}  // namespace satview
