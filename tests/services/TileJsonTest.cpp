#include <gtest/gtest.h>

#include <string>

#include "services/TileJson.h"
#include "tests/services/ServiceTestData.h"

namespace satview {
namespace {

using test::ServiceDocument;

TEST(TileJson, MapTilerStyleDocument) {
  const TTileJson tj = ParseTileJson(ServiceDocument("maptiler-style-tiles.json"));
  EXPECT_EQ(tj.TileJsonVersion, "2.0.0");
  EXPECT_EQ(tj.Name, "World picture");
  EXPECT_EQ(tj.Attribution, "<a href=\"https://example.invalid/\">&copy; Bundled world picture</a>");
  EXPECT_EQ(tj.Tiles, std::vector<std::string>{"http://127.0.0.1:45679/world/{z}/{x}/{y}.png"});
  EXPECT_FALSE(tj.Tms);
  EXPECT_EQ(tj.MinZoom, 0);
  EXPECT_EQ(tj.MaxZoom, 5);
  ASSERT_TRUE(tj.Bounds);
  EXPECT_EQ(tj.Bounds->West, -180);
  EXPECT_EQ(tj.Bounds->South, -85.05112877980659);
  EXPECT_EQ(tj.Bounds->North, 85.0511287798066);
  ASSERT_TRUE(tj.Center);
  EXPECT_EQ(tj.Center->Zoom, 2);
  EXPECT_EQ(tj.TileSize, 512);
  EXPECT_EQ(tj.Format, "png");
}

TEST(TileJson, TmsRowsAndSubdomains) {
  const TTileJson tj = ParseTileJson(ServiceDocument("tms-subdomains-tiles.json"));
  EXPECT_TRUE(tj.Tms);
  EXPECT_EQ(tj.Tiles.size(), 2u);
  EXPECT_EQ(tj.Subdomains, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(tj.MinZoom, 2);
  EXPECT_EQ(tj.MaxZoom, 8);
  EXPECT_EQ(tj.TileSize, 256);
  EXPECT_FALSE(tj.Bounds);
  EXPECT_FALSE(tj.Center);

  const TTileJson letters =
      ParseTileJson(R"({"tiles": ["http://{s}.h.invalid/{z}/{x}/{y}.png"], "subdomains": "abc"})");
  EXPECT_EQ(letters.Subdomains, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(letters.MaxZoom, 30);
}

TEST(TileJson, OddFieldsAreClearErrors) {
  const std::string tiles = R"("tiles": ["http://h.invalid/{z}/{x}/{y}.png"])";
  const struct {
    const char* name;
    std::string doc;
    std::string message;
  } cases[] = {
      {"not JSON", "{tiles:", "the document is not JSON"},
      {"not an object", "[1, 2]", "the document is [1,2], not an object"},
      {"number beyond a double", "{" + tiles + R"(, "minzoom": 7E777})", "the document is not JSON"},
      {"no tiles", R"({"name": "x"})", "tiles is missing"},
      {"empty tiles", R"({"tiles": []})", "tiles is empty"},
      {"tiles not strings", R"({"tiles": [3]})", "tiles entry is 3, not a string"},
      {"tiles a string", R"({"tiles": "http://h.invalid/{z}/{x}/{y}"})", "not an array of strings"},
      {"no {y}", R"({"tiles": ["http://h.invalid/{z}/{x}.png"]})", "has no {y}"},
      {"{s} without subdomains", R"({"tiles": ["http://{s}.h.invalid/{z}/{x}/{y}"]})",
       "has {s} but the document has no subdomains"},
      {"scheme", "{" + tiles + R"(, "scheme": "wmts"})", "scheme is 'wmts', not xyz or tms"},
      {"minzoom as text", "{" + tiles + R"(, "minzoom": "3"})",
       "minzoom is \"3\", not a whole number in 0..30"},
      {"maxzoom too deep", "{" + tiles + R"(, "maxzoom": 31})", "maxzoom is 31"},
      {"maxzoom fraction", "{" + tiles + R"(, "maxzoom": 4.5})", "maxzoom is 4.5"},
      {"min above max", "{" + tiles + R"(, "minzoom": 6, "maxzoom": 5})", "minzoom 6 is above maxzoom 5"},
      {"bounds of three", "{" + tiles + R"(, "bounds": [1, 2, 3]})", "not an array of 4 numbers"},
      {"bounds off the globe", "{" + tiles + R"(, "bounds": [-190, -10, 10, 10]})",
       "bounds has a longitude outside -180..180"},
      {"bounds upside down", "{" + tiles + R"(, "bounds": [-10, 10, 10, -10]})",
       "bounds has its south above its north"},
      {"center text", "{" + tiles + R"(, "center": ["0", 0, 1]})", "center entry is \"0\", not a number"},
      {"tile size", "{" + tiles + R"(, "tileSize": 300})", "tileSize is 300, not 256 or 512"},
      {"attribution number", "{" + tiles + R"(, "attribution": 5})", "attribution is 5, not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExpectDocumentError([&] { ParseTileJson(c.doc); }, "TileJSON", c.message);
  }
}

TEST(TileJson, TileUrls) {
  const TTileJson xyz = ParseTileJson(ServiceDocument("maptiler-style-tiles.json"));
  EXPECT_EQ(TileJsonTileUrl(xyz, 3, 5, 1), "http://127.0.0.1:45679/world/3/5/1.png");
  EXPECT_EQ(TileJsonTileUrl(xyz, 0, 0, 0), "http://127.0.0.1:45679/world/0/0/0.png");

  const TTileJson tms = ParseTileJson(ServiceDocument("tms-subdomains-tiles.json"));
  const struct {
    int zoom;
    int64_t x;
    int64_t y;
    const char* url;
  } cases[] = {
      {2, 0, 0, "http://a.tiles.invalid/world/2/0/3.jpg"},  // the row from the south
      {2, 1, 0, "http://tiles.invalid/world/2/1/3.jpg"},    // the second template
      {2, 1, 1, "http://c.tiles.invalid/world/2/1/2.jpg"},  // x + y = 2: the first template, third host
      {2, 3, 3, "http://a.tiles.invalid/world/2/3/0.jpg"},
      {8, 255, 255, "http://a.tiles.invalid/world/8/255/0.jpg"},
      {8, 0, 255, "http://tiles.invalid/world/8/0/0.jpg"},
      {8, 0, 254, "http://c.tiles.invalid/world/8/0/1.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(TileJsonTileUrl(tms, c.zoom, c.x, c.y), c.url);
  }
}

TEST(TileJson, LimitsHold) {
  std::string deep = R"({"tiles": ["http://h.invalid/{z}/{x}/{y}"], "x": )";
  for (int i = 0; i < 100000; ++i) deep += '[';
  test::ExpectDocumentError([&] { ParseTileJson(deep); }, "TileJSON", "nested deeper than 64");
  // Brackets inside strings are text, not nesting.
  std::string text =
      R"({"tiles": ["http://h.invalid/{z}/{x}/{y}"], "name": ")" + std::string(200, '[') + "\"}";
  EXPECT_EQ(ParseTileJson(text).Name, std::string(200, '['));

  const std::string doc = ServiceDocument("maptiler-style-tiles.json");
  TServiceDocumentLimits small;
  small.MaxBytes = doc.size() - 1;
  EXPECT_THROW(ParseTileJson(doc, small), EServiceDocument);
  TServiceDocumentLimits fewTiles;
  fewTiles.MaxListEntries = 1;
  EXPECT_THROW(ParseTileJson(ServiceDocument("tms-subdomains-tiles.json"), fewTiles), EServiceDocument);
}

}  // namespace
}  // namespace satview
