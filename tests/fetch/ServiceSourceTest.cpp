// A service's document turned into the tiles a fill asks for: the requests
// built from real servers' documents, the description of the source, and the
// document read once and kept with the cache for offline use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fetch/stack/ServiceDocumentFetch.h"
#include "fetch/stack/ServiceSource.h"
#include "fetch/stack/TileStack.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

namespace satview {
namespace {

const std::string kData = SERVICES_TEST_DATA;

// The tests read the sample themselves and hand its text to ServiceSourceFrom, so the address in
// TileUrl and the document text are separate inputs that each test has to keep in step.
std::string Document(const std::string& name) { return test::ReadBytes(kData + "/" + name); }

// The prefix of the URL (wmts:, wms: or tilejson:) tells which kind of document is meant, so it
// must match the text passed beside these settings.
TSettings ServiceSettings(const std::string& tileUrl) {
  TSettings settings;
  settings.TileUrl = tileUrl;
  return settings;
}

// What a user chose of a document's offer.
struct TChoice {
  // Left implicit on purpose of use: calls such as key(name, {"world"}) and Chosen(url, {"world"})
  // build a TChoice from braces, and an explicit constructor would stop them compiling.
  TChoice(std::string layer = {}, std::vector<std::pair<std::string, std::string>> dimensions = {},
          std::string style = {})
      : Layer(std::move(layer)), Dimensions(std::move(dimensions)), Style(std::move(style)) {}
  // Empty means no layer is named. That works for the TileJSON rows, but a WMTS document with
  // several layers is then refused, as a later test shows.
  std::string Layer;
  // Pairs of dimension name and value. A dimension left out takes the document's default: for
  // "world" Time is then 2026-06-01.
  std::vector<std::pair<std::string, std::string>> Dimensions;
  std::string Style;
};

// Copies all three parts of the choice into the settings, since ServiceSourceFrom reads a user's
// choice from there and has no argument for it.
TSettings Chosen(const std::string& tileUrl, const TChoice& choice) {
  TSettings settings = ServiceSettings(tileUrl);
  settings.Layer = choice.Layer;
  settings.Dimensions = choice.Dimensions;
  settings.Style = choice.Style;
  return settings;
}

// Column and row differ in every tile, so that a swap of the two shows.
TEST(ServiceSource, RequestsNameTheChosenLayerStyleMatrixAndBox) {
  struct TCase {
    const char* Name;
    // The name of the sample file to read. It must be the same file that TileUrl names.
    const char* Document;
    std::string TileUrl;
    TChoice Choices;
    TTileId Tile;
    std::string Url;
  };
  const std::string restful = "wmts:file://" + kData + "/mapproxy-wmts-restful.xml";
  const std::string kvp = "wmts:file://" + kData + "/mapproxy-wmts-kvp.xml";
  // Each URL can be worked out from its tile. The matrix is named with two digits, so depth 2
  // becomes 02, and KVP names the row before the column: tile (2, 5) gives TILEROW=5 and
  // TILECOL=2. A WMS box is west, south, east, north in metres: at depth 1 tile (0, 1) is the
  // south-west quarter, from -20037508.342789244 to 0 both ways. TMS counts rows from the south,
  // so row 4 at depth 3 becomes 2^3 - 1 - 4 = 3.
  const TCase cases[] = {
      {"RESTful, the layer's default style and dimension", "mapproxy-wmts-restful.xml", restful,
       TChoice{"world"}, TTileId::AtDepth(2, 1, 3),
       "http://127.0.0.1:38691/wmts/world/webmercator/2026-06-01/02/1/3.png"},
      {"RESTful, a dimension chosen", "mapproxy-wmts-restful.xml", restful,
       TChoice{"world", {{"Time", "2026-01-01"}}}, TTileId::AtDepth(4, 9, 5),
       "http://127.0.0.1:38691/wmts/world/webmercator/2026-01-01/04/9/5.png"},
      {"KVP, 512-pixel tiles", "mapproxy-wmts-kvp.xml", kvp, TChoice{"world_hd"}, TTileId::AtDepth(1, 0, 1),
       "http://127.0.0.1:38691/"
       "service?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=world_hd&STYLE=default&"
       "FORMAT=image/jpeg&TILEMATRIXSET=webmercator512&TILEMATRIX=01&TILEROW=1&TILECOL=0"},
      {"KVP", "mapproxy-wmts-kvp.xml", kvp, TChoice{"world"}, TTileId::AtDepth(3, 2, 5),
       "http://127.0.0.1:38691/service?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=world&STYLE=default&"
       "FORMAT=image/png&TILEMATRIXSET=webmercator&TILEMATRIX=03&TILEROW=5&TILECOL=2"},
      {"WMS 1.1.1", "mapproxy-wms-1.1.1.xml", "wms:file://" + kData + "/mapproxy-wms-1.1.1.xml",
       TChoice{"world"}, TTileId::AtDepth(1, 0, 1),
       "http://127.0.0.1:38691/service?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=world&STYLES=&"
       "SRS=EPSG:3857&BBOX=-20037508.342789244,-20037508.342789244,0,0&WIDTH=256&HEIGHT=256&FORMAT=image/"
       "png"},
      {"WMS 1.3.0", "mapproxy-wms-1.3.0.xml", "wms:file://" + kData + "/mapproxy-wms-1.3.0.xml",
       TChoice{"world"}, TTileId::AtDepth(1, 1, 0),
       "http://127.0.0.1:38691/service?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=world&STYLES=&"
       "CRS=EPSG:3857&BBOX=0,0,20037508.342789244,20037508.342789244&WIDTH=256&HEIGHT=256&FORMAT=image/png"},
      {"TileJSON, TMS rows over subdomains", "tms-subdomains-tiles.json",
       "tilejson:file://" + kData + "/tms-subdomains-tiles.json", TChoice{}, TTileId::AtDepth(3, 2, 4),
       "http://a.tiles.invalid/world/3/2/3.jpg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSettings settings = Chosen(c.TileUrl, c.Choices);
    const TServiceSource source = ServiceSourceFrom(settings, Document(c.Document));
    // The whole URL is compared, so the order of the parameters and the spelling of each value
    // count too.
    EXPECT_EQ(source.Url(c.Tile), c.Url);
  }
}

TEST(ServiceSource, DescribesTheTilesAsTheDocumentDeclaresThem) {
  const std::string kvp = "wmts:file://" + kData + "/mapproxy-wmts-kvp.xml";
  TSettings settings = ServiceSettings(kvp);
  // The document offers more than one layer, so one must be named. This one has the 512-pixel
  // tiles, which tells a declared size from the usual 256.
  settings.Layer = "world_hd";
  const TTileSourceInfo hd = ServiceSourceFrom(settings, Document("mapproxy-wmts-kvp.xml")).Info;
  EXPECT_EQ(hd.Addressing, TTileAddressing::WmtsMatrix);
  EXPECT_EQ(hd.TileSize, 512);
  // The settings gave no TileSize, so the declaration can only have come from the document.
  EXPECT_TRUE(hd.TileSizeDeclared);
  // Both kinds of image are accepted even though this layer's requests ask for FORMAT=image/jpeg.
  EXPECT_EQ(hd.Media, TMediaAccept::JpegOrPng);
  // The address is the TileUrl without its "wmts:" prefix.
  EXPECT_EQ(hd.Address, "file://" + kData + "/mapproxy-wmts-kvp.xml");

  const TTileSourceInfo tms =
      ServiceSourceFrom(ServiceSettings("tilejson:file://" + kData + "/tms-subdomains-tiles.json"),
                        Document("tms-subdomains-tiles.json"))
          .Info;
  EXPECT_EQ(tms.Addressing, TTileAddressing::UrlTemplate);
  // This is the value behind the flipped row in the TileJSON request tested above.
  EXPECT_EQ(tms.RowOrigin, TRowOrigin::South);
  EXPECT_EQ(tms.MinZoom, 2);
  EXPECT_EQ(tms.MaxZoom, 8);
  EXPECT_EQ(tms.TileSize, 256);

  // The settings narrow the declared range and name the imagery's owner.
  TSettings narrowed = ServiceSettings("tilejson:file://" + kData + "/tms-subdomains-tiles.json");
  // 5 lies below the declared 8 and so replaces it, while the lower end, which the settings leave
  // alone, stays at the document's 2.
  narrowed.MaxZoom = 5;
  // The order is west, south, east, north.
  narrowed.Bounds = TGeoRect{-10, 40, 5, 52};
  narrowed.Attribution = "Imagery: the test";
  const TTileSourceInfo less = ServiceSourceFrom(narrowed, Document("tms-subdomains-tiles.json")).Info;
  EXPECT_EQ(less.MinZoom, 2);
  EXPECT_EQ(less.MaxZoom, 5);
  // The extra parentheses are needed: the preprocessor does not group by braces, and would split
  // the rectangle at its commas into several macro arguments.
  EXPECT_EQ(less.Bounds, (TGeoRect{-10, 40, 5, 52}));
  EXPECT_EQ(less.Attribution, "Imagery: the test");

  const TTileSourceInfo wms =
      ServiceSourceFrom(Chosen("wms:file://" + kData + "/mapserver-wms-1.3.0.xml", {"world"}),
                        Document("mapserver-wms-1.3.0.xml"))
          .Info;
  EXPECT_EQ(wms.Addressing, TTileAddressing::WmsBox);
  EXPECT_EQ(wms.TileSize, 256);
  // The settings name no owner here, so the text comes from the document. Only its presence is
  // checked, not its wording.
  EXPECT_FALSE(wms.Attribution.empty());
}

// Each choice made from one document is a source of its own in the cache.
TEST(ServiceSource, CacheKeysTellTheChoicesApart) {
  // Goes the whole way from settings and document to the key, so the keys compared are the ones a
  // source really carries.
  const auto key = [&](const char* name, const TChoice& choice) {
    return ServiceSourceFrom(Chosen("wmts:file://" + kData + "/" + name, choice), Document(name))
        .Info.CacheKey;
  };
  // The first entry, with all the defaults, is also the reference for the two equalities at the
  // end, so it must stay first.
  const std::vector<std::string> keys = {
      key("mapproxy-wmts-restful.xml", {"world"}),
      key("mapproxy-wmts-restful.xml", {"world", {{"Time", "2026-01-01"}}}),
      key("mapproxy-wmts-kvp.xml", {"world"}),
      key("mapproxy-wmts-kvp.xml", {"world_hd"}),
  };
  // Starting j after i compares each pair once and never a key with itself: four keys make six
  // comparisons.
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << keys[i];
  // The default chosen and the same value given are the same tiles.
  EXPECT_EQ(key("mapproxy-wmts-restful.xml", {"world", {{"Time", "2026-06-01"}}}), keys[0]);
  // The key has to follow the values in force and not the settings as typed, otherwise spelling
  // out the default style would file the same tiles a second time.
  EXPECT_EQ(key("mapproxy-wmts-restful.xml", {"world", {}, "default"}), keys[0]);
}

// Takes the settings by value and returns them, so that a row of the table below can change one
// field within its initialiser.
TSettings WithTileSize(TSettings settings, int size) {
  settings.TileSize = size;
  return settings;
}

TSettings WithZoomOffset(TSettings settings, int offset) {
  settings.ZoomOffset = offset;
  return settings;
}

TEST(ServiceSource, ADocumentThatCannotBeUsedIsASettingsError) {
  const std::string restful = "wmts:file://" + kData + "/mapproxy-wmts-restful.xml";
  // The way messages name a document: its kind, then its address without the "wmts:" prefix.
  const std::string shown = "the WMTS document file://" + kData + "/mapproxy-wmts-restful.xml";
  struct TCase {
    const char* Name;
    TSettings Settings;
    std::string Document;
    // Only the beginning of the expected message; whatever follows it is left open.
    std::string Message;
  };
  // The size and offset rows name a layer, so that the error about several layers cannot take the
  // place of the one under test. "world" has 256-pixel tiles, which makes 512 a contradiction. The
  // last row stops at "TileJSON" and leaves the rest of the message unchecked.
  const TCase cases[] = {
      {"not XML", ServiceSettings(restful), "{\"tiles\": []}",
       "cannot use " + shown + ": WMTS capabilities: the document is not well-formed XML"},
      {"several layers, none chosen", ServiceSettings(restful), Document("mapproxy-wmts-restful.xml"),
       "cannot use " + shown +
           ": WMTS capabilities: there are several layers ('world', 'world_hd'): set Layer to one of them"},
      {"a tile size the document does not give", WithTileSize(Chosen(restful, {"world"}), 512),
       Document("mapproxy-wmts-restful.xml"), "TileSize is 512, but " + shown + " gives tiles of 256 pixels"},
      {"a zoom offset", WithZoomOffset(Chosen(restful, {"world"}), 1), Document("mapproxy-wmts-restful.xml"),
       "ZoomOffset moves the {z} of a URL template; " + shown + " numbers its own zooms"},
      {"TileJSON that is not JSON", ServiceSettings("tilejson:file:///srv/t.json"), "<xml/>",
       "cannot use the TileJSON document file:///srv/t.json: TileJSON"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      ServiceSourceFrom(c.Settings, c.Document);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving the
      // test, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const ESettingsError& e) {
      // Cuts the message to the expected length before comparing. A message that is too short
      // stays short and fails the comparison.
      EXPECT_EQ(std::string(e.what()).substr(0, c.Message.size()), c.Message);
    }
  }
}

// Read once when prepared; with the cache on, kept beside the cache file,
// and offline read from there instead of the network.
TEST(ServiceSource, TheDocumentIsKeptWithTheCacheForOfflineUse) {
  test::TempDir dir;
  TSettings settings = ServiceSettings("wmts:http://maps.invalid/wmts/1.0.0/WMTSCapabilities.xml");
  settings.Layer = "world";
  TFillSettings fill;
  fill.CacheFolder = (dir.Path() / "cache").string();
  // Counted by the reader, to show that one prepare reads the document exactly once.
  int reads = 0;
  const std::string document = Document("mapproxy-wmts-restful.xml");
  // Stands in for the network and returns the sample text. It captures by reference, so the
  // counter and the document must outlive it.
  const TServiceDocumentReader reader = [&](const TSettings&, const std::string& url, uint64_t) {
    ++reads;
    EXPECT_EQ(url, "http://maps.invalid/wmts/1.0.0/WMTSCapabilities.xml");
    return document;
  };
  // This has to come before the lookups below: they are given only the settings, and find the
  // source that was prepared for them.
  PrepareServiceSource(settings, fill, reader);
  EXPECT_EQ(reads, 1);
  // A fatal check, because the lines after it make sense only with a prepared source.
  ASSERT_NE(PreparedServiceSource(settings), nullptr);
  // The tile's host comes from the document, not from maps.invalid, where the document itself was
  // read.
  EXPECT_EQ(TileUrlForm(settings)(TTileId::AtDepth(2, 1, 3)),
            "http://127.0.0.1:38691/wmts/world/webmercator/2026-06-01/02/1/3.png");
  EXPECT_EQ(TileSourceInfoOf(settings).Addressing, TTileAddressing::WmtsMatrix);
  const std::filesystem::path kept = KeptDocumentPath(fill.CacheFolder, settings);
  EXPECT_EQ(kept.parent_path(), std::filesystem::path(fill.CacheFolder));
  // The copy holds the same bytes the reader returned, so offline use parses exactly what was
  // fetched.
  EXPECT_EQ(test::ReadBytes(kept), document);

  // Offline the copy answers: the network is not asked.
  fill.Offline = true;
  // The return type is written out because it could not be deduced from "return {}". A call
  // records a failure, which is how the test notices any attempt to fetch.
  const TServiceDocumentReader refuse = [&](const TSettings&, const std::string&, uint64_t) -> std::string {
    ADD_FAILURE() << "offline, the document was fetched";
    return {};
  };
  PrepareServiceSource(settings, fill, refuse);
  EXPECT_EQ(TileUrlForm(settings)(TTileId::AtDepth(2, 1, 3)),
            "http://127.0.0.1:38691/wmts/world/webmercator/2026-06-01/02/1/3.png");

  // Another folder holds no copy: offline says so.
  fill.CacheFolder = (dir.Path() / "empty").string();
  try {
    // The same settings have been prepared twice by now, yet the error is still due: an earlier
    // source does not make up for the missing copy in this folder.
    PrepareServiceSource(settings, fill, refuse);
    ADD_FAILURE() << "no error without a kept copy";
  } catch (const ESettingsError& e) {
    EXPECT_NE(
        std::string(e.what()).find("--offline reads the WMTS document "
                                   "http://maps.invalid/wmts/1.0.0/WMTSCapabilities.xml from the copy kept "
                                   "with the cache, and there is none"),
        std::string::npos)
        << e.what();
  }
}

// A document the reader cannot fetch names the document and why.
TEST(ServiceSource, AnUnreadableDocumentNamesItself) {
  // The address carries a query, so that the message can be checked for leaving it out.
  const TSettings settings = ServiceSettings("wms:http://maps.invalid/service?key=secret");
  const TServiceDocumentReader failing = [](const TSettings&, const std::string& url,
                                            uint64_t) -> std::string {
    // The setting names only the service. The request for its capabilities is added before the
    // reader is called.
    EXPECT_NE(url.find("GetCapabilities"), std::string::npos) << url;
    // The reader's own error type must not come out of the prepare: it is turned into an
    // ESettingsError that ends with this reason.
    throw EServiceFetch("no document arrived (status 404)");
  };
  try {
    PrepareServiceSource(settings, {}, failing);
    ADD_FAILURE() << "no error";
  } catch (const ESettingsError& e) {
    // Compares the whole message: the address stops before the "?", so the key in the query is not
    // shown.
    EXPECT_STREQ(
        e.what(),
        "cannot read the WMS document http://maps.invalid/service: no document arrived (status 404)");
  }
  // A failed prepare leaves no source behind for these settings.
  EXPECT_EQ(PreparedServiceSource(settings), nullptr);
}

}  // namespace
}  // namespace satview
