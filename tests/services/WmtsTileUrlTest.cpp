/*
 * Checks how a tile source is picked from a WMTS capabilities document and how the address of one
 * tile is written for it. A sample document goes through ParseWmtsCapabilities, ChooseWmtsTiles
 * narrows it to one layer, style, format, pyramid and set of dimension values, and WmtsTileUrl
 * turns that choice with a zoom, column and row into a URL. Two tests fill a TWmtsTiles by hand
 * and call the KVP and REST writers directly, to reach values the samples do not hold. The
 * expected texts are tied to the sample documents, and refusals are expected as EServiceDocument.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/WmtsTileUrl.h"
#include "tests/services/ServiceTestData.h"

namespace satview {
namespace {

using test::Replaced;
using test::ServiceDocument;

// Parses the document anew on each call, so a test cannot alter what another one sees.
TWmtsCapabilities Restful() { return ParseWmtsCapabilities(ServiceDocument("mapproxy-wmts-restful.xml")); }
TWmtsCapabilities Kvp() { return ParseWmtsCapabilities(ServiceDocument("mapproxy-wmts-kvp.xml")); }

TEST(WmtsTileUrl, RestfulTemplateWithTheDefaultTime) {
  const TWmtsTiles tiles = ChooseWmtsTiles(Restful(), {.Layer = "world"});
  EXPECT_EQ(tiles.Style, "default");
  EXPECT_EQ(tiles.Format, "image/png");
  EXPECT_EQ(tiles.Pyramid.MatrixSet, "webmercator");
  ASSERT_EQ(tiles.Dimensions.size(), 1u);
  EXPECT_EQ(tiles.Dimensions[0], (std::pair<std::string, std::string>{"Time", "2026-06-01"}));
  // The arguments are zoom, column and row. The matrix is written as its two-digit identifier, so
  // zoom 3 gives "03" and not "3".
  EXPECT_EQ(WmtsTileUrl(tiles, 3, 4, 2),
            "http://127.0.0.1:38691/wmts/world/webmercator/2026-06-01/03/4/2.png");
  EXPECT_EQ(WmtsTileUrl(tiles, 0, 0, 0),
            "http://127.0.0.1:38691/wmts/world/webmercator/2026-06-01/00/0/0.png");
  // 511 is the last column at zoom 9, where the pyramid is 2^9 = 512 tiles wide.
  EXPECT_EQ(WmtsTileUrl(tiles, 9, 511, 0),
            "http://127.0.0.1:38691/wmts/world/webmercator/2026-06-01/09/511/0.png");
  // A zoom beyond the chosen pyramid throws instead of giving an address that no matrix stands
  // behind.
  EXPECT_THROW(WmtsTileUrl(tiles, 10, 0, 0), EServiceDocument);

  // The wish says "time" where the document says "Time": the name matches without regard to case,
  // and the given value takes the place of the default one in the path.
  const TWmtsTiles january =
      ChooseWmtsTiles(Restful(), {.Layer = "world", .Dimensions = {{"time", "2026-01-01"}}});
  EXPECT_EQ(WmtsTileUrl(january, 1, 1, 0),
            "http://127.0.0.1:38691/wmts/world/webmercator/2026-01-01/01/1/0.png");
}

TEST(WmtsTileUrl, KvpRequestNamesEveryField) {
  const TWmtsTiles tiles = ChooseWmtsTiles(Kvp(), {.Layer = "world_hd"});
  // An empty template is what sends WmtsTileUrl to the query form below.
  EXPECT_TRUE(tiles.RestTemplate.empty());
  EXPECT_EQ(tiles.Pyramid.TileSize, 512);
  // Column 3 and row 1 differ on purpose of the check: the query names the row first, so swapped
  // arguments would show as TILEROW=3&TILECOL=1.
  EXPECT_EQ(
      WmtsTileUrl(tiles, 2, 3, 1),
      "http://127.0.0.1:38691/service?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=world_hd&STYLE=default"
      "&FORMAT=image/jpeg&TILEMATRIXSET=webmercator512&TILEMATRIX=02&TILEROW=1&TILECOL=3");
}

TEST(WmtsTileUrl, KvpAddressesAndEncoding) {
  TWmtsTiles tiles;
  tiles.Layer = "a b&c";
  tiles.Style = "dé";
  tiles.Format = "image/png; mode=8bit";
  tiles.Pyramid.MatrixSet = "EPSG:3857";
  tiles.Dimensions = {{"Time", "2026-01-01T00:00:00Z"}};
  // '/' and ':' stay as they are, while blanks, '&', ';', '=' and non-ASCII bytes are
  // percent-encoded. "a b&c" becomes a%20b%26c; a bare '&' would end LAYER and start another
  // parameter. The dimension comes last, under its own name.
  const std::string query =
      "SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=a%20b%26c&STYLE=d%C3%A9"
      "&FORMAT=image/png%3B%20mode%3D8bit&TILEMATRIXSET=EPSG:3857&TILEMATRIX=EPSG:3857:4"
      "&TILEROW=6&TILECOL=5&Time=2026-01-01T00:00:00Z";
  // The separator depends on how the base ends: '?' when it has no query, '&' after a parameter,
  // and nothing more when it already ends in '?' or '&'.
  const struct {
    const char* base;
    std::string expected;
  } cases[] = {
      {"http://h.invalid/wmts", "http://h.invalid/wmts?" + query},
      {"http://h.invalid/wmts?", "http://h.invalid/wmts?" + query},
      {"http://h.invalid/wmts?map=x", "http://h.invalid/wmts?map=x&" + query},
      {"http://h.invalid/wmts?map=x&", "http://h.invalid/wmts?map=x&" + query},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(WmtsKvpTileUrl(c.base, tiles, "EPSG:3857:4", 5, 6), c.expected);
  }
}

TEST(WmtsTileUrl, RestTemplateFields) {
  TWmtsTiles tiles;
  tiles.Layer = "roads";
  tiles.Style = "night sky";
  tiles.Pyramid.MatrixSet = "GoogleMapsCompatible";
  tiles.Dimensions = {{"Elevation", "500"}};
  // {style} in lower case is filled just like {Layer}, and {Elevation} takes the value of the
  // dimension with that name. 7 is the column and 9 the row; this template puts the row first, so
  // the path ends in 9/7.
  EXPECT_EQ(
      WmtsRestTileUrl("https://h.invalid/{Layer}/{style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}/"
                      "{Elevation}.png",
                      tiles, "EPSG:3857:12", 7, 9),
      "https://h.invalid/roads/night%20sky/GoogleMapsCompatible/EPSG:3857:12/9/7/500.png");
  // These tiles have only an Elevation, so nothing can fill {Time}.
  EXPECT_THROW(WmtsRestTileUrl("https://h.invalid/{Time}/{TileMatrix}", tiles, "1", 0, 0), EServiceDocument);
  EXPECT_THROW(WmtsRestTileUrl("https://h.invalid/{TileMatrix", tiles, "1", 0, 0), EServiceDocument);
}

TEST(WmtsTileUrl, ChoicesThatDoNotFitAreClearErrors) {
  const struct {
    const char* name;
    TWmtsWanted wanted;
    std::string message;
  } cases[] = {
      {"several layers", {}, "there are several layers ('world', 'world_hd'): set Layer to one of them"},
      {"unknown layer", {.Layer = "sea"}, "there is no Layer 'sea'; the layers are 'world', 'world_hd'"},
      {"unknown style",
       {.Layer = "world", .Style = "night"},
       "Layer 'world' has no Style 'night'; its styles are 'default'"},
      {"unknown format",
       {.Layer = "world", .Format = "image/webp"},
       "Layer 'world' has no Format 'image/webp'; its formats are 'image/png'"},
      {"set not linked",
       {.Layer = "world", .MatrixSet = "webmercator512"},
       "Layer 'world' has no TileMatrixSetLink to 'webmercator512'; it links to 'webmercator', 'geodetic'"},
      {"set not the pyramid",
       {.Layer = "world", .MatrixSet = "geodetic"},
       "TileMatrixSet 'geodetic' (EPSG:4326) is not the Web Mercator tile pyramid of 256- or 512-px tiles"},
      {"unknown dimension",
       {.Layer = "world", .Dimensions = {{"Elevation", "1"}}},
       "Layer 'world' has no Dimension 'Elevation'"},
      {"value not offered",
       {.Layer = "world", .Dimensions = {{"Time", "1999-01-01"}}},
       "Layer 'world' Dimension 'Time' has no Value '1999-01-01'"},
  };
  const TWmtsCapabilities caps = Restful();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ChooseWmtsTiles(caps, c.wanted);
      // Reached only when nothing was thrown; without it, a wish accepted by mistake would pass
      // unnoticed.
      ADD_FAILURE() << "chosen";
    } catch (const EServiceDocument& e) {
      EXPECT_EQ(std::string(e.what()), "WMTS capabilities: " + c.message) << e.what();
    }
  }
}

TEST(WmtsTileUrl, DefaultsComeFromTheDocument) {
  // Only the 512-px layer left: it is the one, and its only set is chosen.
  std::string doc = ServiceDocument("mapproxy-wmts-kvp.xml");
  // Cuts from the first "<Layer>" up to the second, which takes out one whole element. The sample
  // therefore has to hold at least two layers.
  const size_t first = doc.find("<Layer>"), second = doc.find("<Layer>", first + 1);
  doc.erase(first, second - first);
  const TWmtsTiles tiles = ChooseWmtsTiles(ParseWmtsCapabilities(doc));
  EXPECT_EQ(tiles.Layer, "world_hd");
  EXPECT_EQ(tiles.Format, "image/jpeg");
  EXPECT_EQ(tiles.Pyramid.MatrixSet, "webmercator512");
  EXPECT_TRUE(tiles.Dimensions.empty());

  // A layer whose first format is not a picture: the first PNG or JPEG one.
  const std::string formats = Replaced(ServiceDocument("mapproxy-wmts-kvp.xml"), "<Format>image/png</Format>",
                                       "<Format>application/json</Format><Format>image/png</Format>");
  EXPECT_EQ(ChooseWmtsTiles(ParseWmtsCapabilities(formats), {.Layer = "world"}).Format, "image/png");

  // Neither a template nor KVP: no way to ask for a tile.
  const std::string nowhere =
      Replaced(ServiceDocument("mapproxy-wmts-kvp.xml"), "<ows:Operation name=\"GetTile\">",
               "<ows:Operation name=\"GetLegend\">");
  EXPECT_THROW(ChooseWmtsTiles(ParseWmtsCapabilities(nowhere), {.Layer = "world"}), EServiceDocument);
}

}  // namespace
}  // namespace satview
