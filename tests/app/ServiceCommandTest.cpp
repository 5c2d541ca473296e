// "satview service info": what a source's document offers, in-process with a
// document handed in, and end to end through the executable, from files and
// from a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ServiceCommand.h"
#include "fetch/stack/ServiceDocumentFetch.h"
#include "fetch/stack/TileStack.h"
#include "services/ServiceDocument.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestFiles.h"

namespace satview {
namespace {

const std::string kData = SERVICES_TEST_DATA;

// A plain substring search: it says nothing of where the part stands or how often. Tests that care
// about order or about extra lines compare the whole text instead.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The fetch of the tests: the document of a file under tests/services/data,
// chosen per test, with the URL asked for kept.
std::string g_document;
// Holds the URL of the latest fetch only and is not reset between tests, so it means something
// only after a call that went through FakeFetch.
std::string g_askedUrl;
// Ignores the settings and the number it is handed, so a test using it learns nothing about how
// those are applied. g_document is returned by value and stays in place for a second call.
std::string FakeFetch(const TSettings&, const std::string& url, uint64_t) {
  g_askedUrl = url;
  return g_document;
}
// Serves two ends: it plays a transfer that failed, and it shows that a form needs no document,
// since a call to it would throw out of the test.
std::string FailingFetch(const TSettings&, const std::string&, uint64_t) {
  throw EServiceFetch("tile server 127.0.0.1:9 answered 404 Not Found");
}

// All other settings keep their defaults, so no layer is chosen unless a test sets one.
TSettings WithTileUrl(const std::string& tileUrl) {
  TSettings settings;
  settings.TileUrl = tileUrl;
  return settings;
}

// The document has several layers and the settings choose none. The description must still be
// complete and say at its end why there is no default, where a render with such a document is
// refused.
TEST(ServiceInfo, WmtsDocumentLists) {
  g_document = test::ReadBytes(kData + "/mapproxy-wmts-restful.xml");
  const std::string text = ServiceInfoText(WithTileUrl("wmts:http://127.0.0.1:9/wmts/caps.xml"), FakeFetch);
  // The "wmts:" prefix only names the kind of document; what is fetched is the rest of the URL,
  // unchanged.
  EXPECT_EQ(g_askedUrl, "http://127.0.0.1:9/wmts/caps.xml");
  // Each entry is searched for by itself, so their order here does not matter. The two leading
  // spaces do: they mark lines that belong to a layer. The figures agree with each other, as 10
  // matrices from 00 to 09 make zooms 0-9. The last entry has no newline because it is only the
  // start of its line.
  for (const std::string& line : std::vector<std::string>{
           "document: http://127.0.0.1:9/wmts/caps.xml\n",
           "kind: WMTS\n",
           "access: RESTful\n",
           "layer world: World picture\n",
           "  styles: default (default)\n",
           "  formats: image/png\n",
           "  dimension Time: 2026-01-01, 2026-06-01 (default 2026-06-01)\n",
           "  tile matrix set webmercator: Web Mercator, 256-px tiles, zooms 0-9\n",
           "  tile matrix set geodetic: EPSG:4326, not the Web Mercator tile pyramid\n",
           "  bounds: -180, -85.0511287798066, 180, 85.0511287798066 (west, south, east, north)\n",
           "  tile matrix set webmercator512: Web Mercator, 512-px tiles, zooms 0-7\n",
           std::string("tile matrix set webmercator: EPSG:3857, 10 matrices 00 to 09: Web Mercator, ") +
               "256-px tiles, zooms 0-9\n",
           "no default choice: WMTS capabilities: there are several layers ('world', 'world_hd')",
       }) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Contains(text, line)) << text;
  }
}

TEST(ServiceInfo, WmsAsksForCapabilities) {
  g_document = test::ReadBytes(kData + "/mapserver-wms-1.3.0.xml");
  // The URL already has a query, so the two parameters of the request have to be joined with '&',
  // and those already there must survive in their order.
  TSettings settings = WithTileUrl("wms:http://127.0.0.1:9/cgi-bin/mapserv?map=/srv/world.map&key=SECRETKEY");
  settings.Attribution = "Bundled world picture";
  const std::string text = ServiceInfoText(settings, FakeFetch);
  // The request does carry the key, since the server needs it; the check after this one keeps it
  // out of the printed text.
  EXPECT_EQ(g_askedUrl,
            "http://127.0.0.1:9/cgi-bin/mapserv?map=/srv/"
            "world.map&key=SECRETKEY&SERVICE=WMS&REQUEST=GetCapabilities");
  // A query may hold a key: it is never printed.
  EXPECT_FALSE(Contains(text, "SECRETKEY")) << text;
  // The "document:" entry ends right after the path, so the whole query must be gone, the harmless
  // "map" parameter included. The Attribution setting has a line of its own besides the layer's
  // attribution.
  for (const char* line :
       {"document: http://127.0.0.1:9/cgi-bin/mapserv\n", "kind: WMS 1.3.0\n",
        "formats: image/png, image/jpeg, ", "layer world: World\n", "  Web Mercator: offered as EPSG:3857\n",
        "  attribution: Bundled world picture\n", "  bounds: -180, -90, 180, 90 (west, south, east, north)\n",
        "Attribution setting: Bundled world picture\n"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Contains(text, line)) << text;
  }
}

TEST(ServiceInfo, TileJsonDocument) {
  g_document = test::ReadBytes(kData + "/maptiler-style-tiles.json");
  const std::string text = ServiceInfoText(WithTileUrl("tilejson:file:///srv/tiles.json"), FakeFetch);
  // Compares the whole text, so a line added, lost or moved fails here. The attribution is
  // expected as the document writes it, with its HTML tags and entities left alone.
  EXPECT_EQ(text,
            "document: file:///srv/tiles.json\n"
            "kind: TileJSON 2.0.0\n"
            "name: World picture\n"
            "tiles: http://127.0.0.1:45679/world/{z}/{x}/{y}.png\n"
            "scheme: xyz\n"
            "zoom range: 0-5\n"
            "tile size: 512\n"
            "format: png\n"
            "bounds: -180, -85.05112877980659, 180, 85.0511287798066 (west, south, east, north)\n"
            "center: 0, 0 at zoom 2\n"
            "attribution: <a href=\"https://example.invalid/\">&copy; Bundled world picture</a>\n");
}

// Sources that are used without a service document. Their description is the kind followed by the
// default zoom range and tile size, whatever the source.
TEST(ServiceInfo, FormsWithoutDocument) {
  TSettings key;
  key.TileServerHost = "tiles.invalid:8080";
  // In these rows the kind line is the only part that differs. The template's line stops at "URL
  // template", so the URL and the key in its query are not shown.
  const struct {
    const char* name;
    TSettings settings;
    std::string kind;
  } cases[] = {
      {"key form", key, "kind: key form, tile server tiles.invalid:8080\n"},
      {"template", WithTileUrl("https://tiles.invalid/{z}/{x}/{y}.png?key=SECRETKEY"),
       "kind: URL template\n"},
      {"folder", WithTileUrl("file:///srv/tiles/{z}/{x}/{y}.png"), "kind: tile folder (file:// template)\n"},
      {"mbtiles", WithTileUrl("mbtiles:///srv/world.mbtiles"), "kind: MBTiles file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // FailingFetch is passed on purpose: were a document asked for, its exception would fail the
    // test.
    EXPECT_EQ(ServiceInfoText(c.settings, FailingFetch),
              c.kind + "zoom range: 0-20 (tile zooms)\ntile size: 256\n");
  }
  // With neither a host nor a URL there is no source to describe. The settings error shows that
  // this is noticed as a fault of the settings, not as a failed fetch.
  EXPECT_THROW(ServiceInfoText(TSettings{}, FailingFetch), ESettingsError);
}

TEST(ServiceInfo, UnreadableDocumentsSayWhy) {
  try {
    // The query in this URL must not come back in the message, which names the document only up to
    // "caps.xml".
    ServiceInfoText(WithTileUrl("wmts:http://127.0.0.1:9/caps.xml?token=SECRETKEY"), FailingFetch);
    ADD_FAILURE() << "described";
  } catch (const EServiceFetch& e) {
    // The message is built in two parts: the kind and URL of the document, then the reason the
    // fetch gave, word for word.
    EXPECT_EQ(
        std::string(e.what()),
        "cannot read the WMTS document http://127.0.0.1:9/caps.xml: tile server 127.0.0.1:9 answered 404 "
        "Not Found");
  }
  // From here on the fetch succeeds but the content is of the wrong kind, first JSON read as WMTS,
  // then XML read as TileJSON. Both give EServiceDocument, so a caller can tell a bad document
  // from an unreachable one.
  g_document = test::ReadBytes(kData + "/maptiler-style-tiles.json");
  EXPECT_THROW(ServiceInfoText(WithTileUrl("wmts:http://127.0.0.1:9/caps.xml"), FakeFetch), EServiceDocument);
  g_document = test::ReadBytes(kData + "/mapproxy-wmts-kvp.xml");
  EXPECT_THROW(ServiceInfoText(WithTileUrl("tilejson:http://127.0.0.1:9/tiles.json"), FakeFetch),
               EServiceDocument);
}

// Until fills read tiles through a service's document, each tile of one is a
// fault of the configuration that says so, not a template error.
// Until the run has read a service's document, its tiles have no URL: the URL
// is never read as a template.
TEST(ServiceInfo, TilesOfAnUnreadDocumentAreAFaultOfTheConfiguration) {
  // Stands outside the try block because building the function must succeed; the error belongs to
  // the call that asks for a tile.
  const auto url = TileUrlForm(WithTileUrl("wms:http://127.0.0.1:9/wms?key=secret"));
  try {
    // Depth 3 has 8 tiles to a side, so 1 and 2 are valid places and the error cannot come from
    // the tile itself.
    url(TTileId::AtDepth(3, 1, 2));
    ADD_FAILURE() << "a URL for a tile";
  } catch (const ESettingsError& e) {
    // The URL in the message is cut before its '?', which keeps "key=secret" out of it.
    EXPECT_STREQ(e.what(), "the document of TileUrl wms:http://127.0.0.1:9/wms was not read for this run");
  }
}

#ifdef SATVIEW_EXECUTABLE
// Runs the built program as a user would. GoogleTest makes a new fixture object for each test, so
// each one gets its own directory and leaves nothing behind for the next.
class ServiceCommand : public testing::Test {
 protected:
  test::ProgramResult Satview(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SATVIEW_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    // The home, configuration and cache directories all lie in the test's own directory, so the
    // settings and cached tiles of whoever runs the tests cannot change the result.
    return test::RunProgram(argv,
                            {{"HOME", (dir_.Path() / "home").string()},
                             {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
                             {"XDG_CACHE_HOME", (dir_.Path() / "cache").string()},
                             {"PATH", "/usr/bin:/bin"}},
                            dir_.Path());
  }
  test::TempDir dir_;
};

TEST_F(ServiceCommand, DescribesDocumentsFromFiles) {
  const struct {
    std::string tileUrl;
    std::string line;
  } cases[] = {
      {"wmts:file://" + kData + "/mapproxy-wmts-kvp.xml", "access: KVP\n"},
      {"wms:file://" + kData + "/mapproxy-wms-1.1.1.xml", "layer world_hd: World picture, 512-px tiles\n"},
      {"tilejson:file://" + kData + "/tms-subdomains-tiles.json",
       "scheme: tms (rows counted from the south)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tileUrl);
    // The settings flags stand before the subcommand, while "info" refuses flags it does not know,
    // as the next test shows.
    const test::ProgramResult result = Satview({"--tile-url", c.tileUrl, "service", "info"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, c.line)) << result.out;
    // A description that works must leave standard error empty, so even a warning fails here.
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(ServiceCommand, ExitsTwoWithTheReason) {
  const std::string broken = (dir_.Path() / "broken.xml").string();
  // Two tags are opened and never closed, so the file can be read but is not well-formed. That
  // separates these rows from the ones whose file does not exist.
  test::WriteBytes(broken, "<Capabilities><Contents>");
  const std::string out = (dir_.Path() / "out.png").string();
  // The messages are fragments, searched for within standard error. The same broken file is
  // reported differently by the two commands: "service info" gives the parser's reason directly,
  // while a render first says which document it cannot use.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--tile-url", "wmts:file:///nonexistent/caps.xml", "service", "info"},
       "satview service info: cannot read the WMTS document file:///nonexistent/caps.xml: cannot open "
       "/nonexistent/caps.xml (No such file or directory)\n"},
      {{"--tile-url", "wmts:file://" + broken, "service", "info"},
       "satview service info: WMTS capabilities: the "
       "document is not well-formed XML"},
      {{"--tile-url", "tilejson:ftp://h.invalid/", "service", "info"},
       "TileUrl tilejson: must be followed by"},
      {{"service"}, "satview service: say what to do"},
      {{"service", "frobnicate"}, "satview service: unknown action: frobnicate\n"},
      {{"service", "list", "--all"}, "satview service list: unknown argument: --all\n"},
      {{"service", "info", "--verbose"}, "satview service info: unknown argument: --verbose\n"},
      // A render refuses a document it cannot use before it fetches or writes anything.
      {{"--tile-url", "wmts:file://" + kData + "/mapproxy-wmts-kvp.xml", "render", "--size", "256x256",
        "--area", "-10,-10,10,10", "--output", out},
       "satview: cannot use the WMTS document file://" + kData +
           "/mapproxy-wmts-kvp.xml: WMTS capabilities: there are several layers ('world', 'world_hd'): set "
           "Layer to one of them.\n"},
      {{"--tile-url", "wmts:file://" + kData + "/mapproxy-wmts-kvp.xml", "--layer", "nope", "render",
        "--size", "256x256", "--area", "-10,-10,10,10", "--output", out},
       "satview: cannot use the WMTS document file://" + kData +
           "/mapproxy-wmts-kvp.xml: WMTS capabilities: there is no Layer 'nope'; the layers are 'world', "
           "'world_hd'\n"},
      {{"--tile-url", "wms:file://" + kData + "/mapproxy-wms-1.3.0.xml", "--layer", "nope", "render",
        "--size", "256x256", "--area", "-10,-10,10,10", "--output", out},
       "satview: cannot use the WMS document file://" + kData +
           "/mapproxy-wms-1.3.0.xml: WMS capabilities: there is no Layer 'nope'; the layers are"},
      {{"--tile-url", "wmts:file://" + broken, "render", "--size", "256x256", "--area", "-10,-10,10,10",
        "--output", out},
       "satview: cannot use the WMTS document file://" + broken +
           ": WMTS capabilities: the document is not well-formed XML"},
      {{"--tile-url", "tilejson:file://" + broken, "render", "--size", "256x256", "--area", "-10,-10,10,10",
        "--output", out},
       "satview: cannot use the TileJSON document file://" + broken + ": TileJSON"},
      {{"--tile-url", "tilejson:file:///nonexistent/tiles.json", "render", "--size", "256x256", "--area",
        "-10,-10,10,10", "--output", out},
       "satview: cannot read the TileJSON document file:///nonexistent/tiles.json: cannot open "
       "/nonexistent/tiles.json (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const test::ProgramResult result = Satview(c.args);
    // Bad usage, unreadable documents and unusable ones all end with status 2; the message alone
    // tells them apart.
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  }
  // All the render rows name this one output file, so a single look after the loop covers them.
  // The name ends in ".png", which keeps the refusal from being about the file name.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The settings file's sources, the one in use marked, each with its kind,
// where its tiles come from (never a URL's query) and its attribution.
TEST_F(ServiceCommand, ListsTheSettingsSources) {
  const std::string file = (dir_.Path() / "sources.conf").string();
  // The host before the first section belongs to no source and must not appear in the list. The
  // sources differ in kind, and only the first has an attribution.
  test::WriteBytes(file,
                   "TileServerHost=tiles.invalid\n"
                   "[Source ortho]\n"
                   "TileUrl=https://ortho.invalid/{z}/{x}/{y}.jpg?key=secret-key\n"
                   "Attribution=Ortho (c) Example\n"
                   "[Source local]\n"
                   "TileUrl=mbtiles:///data/ortho.mbtiles\n"
                   "[Source capabilities]\n"
                   "TileUrl=wmts:file://" +
                       kData + "/mapproxy-wmts-kvp.xml\n");
  test::ProgramResult result = Satview({"--settings", file, "--source", "ortho", "service", "list"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The sources come in the order of the file, with "* " before the chosen one and two spaces
  // before the others, so that the names line up. The key in the first URL is cut off with its
  // query, and a source without an attribution gets no line for it.
  EXPECT_EQ(result.out,
            "* ortho: URL template https://ortho.invalid/{z}/{x}/{y}.jpg\n"
            "    attribution: Ortho (c) Example\n"
            "  local: MBTiles file mbtiles:///data/ortho.mbtiles\n"
            "  capabilities: WMTS file://" +
                kData + "/mapproxy-wmts-kvp.xml\n");
  EXPECT_EQ(result.err, "");

  const std::string plain = (dir_.Path() / "plain.conf").string();
  test::WriteBytes(plain, "TileServerHost=tiles.invalid\n");
  // A file without sections is not an error: the status is 0 and the text names the one source in
  // use instead.
  result = Satview({"--settings", plain, "service", "list"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "the settings file has no [Source NAME] sections; the tile source is the key form, tile server "
            "tiles.invalid\n");
}

TEST_F(ServiceCommand, Help) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"service", "--help"},
                                               std::vector<std::string>{"service", "info", "--help"}}) {
    const test::ProgramResult result = Satview(args);
    EXPECT_EQ(result.status, 0) << result.err;
    // The expected text comes from the same function, called in the test's own process, so the
    // help can be reworded without touching this test. It has to arrive on standard output.
    EXPECT_EQ(result.out, ServiceUsage());
  }
}

// The document comes over HTTP as tiles do, with the settings' user agent.
TEST_F(ServiceCommand, FetchesTheDocumentOverHttp) {
  const std::string body = test::ReadBytes(kData + "/maptiler-style-tiles.json");
  // The length is computed from the body, so the answer stays valid when the data file changes,
  // and the server says that it will close the connection afterwards.
  test::ScriptedPeer server(
      test::ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body});
  const test::ProgramResult result =
      Satview({"--tile-url", "tilejson:http://" + server.HostPort() + "/world.json", "--user-agent",
               "satview-test/1", "service", "info"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "name: World picture\n")) << result.out;
  // Looks at the bytes the server received, because the program's output cannot show which path
  // and user agent were sent.
  const std::string request = server.Received(0);
  EXPECT_EQ(request.rfind("GET /world.json HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_TRUE(Contains(request, "User-Agent: satview-test/1\r\n")) << request;

  // An answer with an empty body, so the status line is all the program has to explain the failure
  // with.
  test::ScriptedPeer missing(test::ScriptedAnswer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
  const test::ProgramResult failed =
      Satview({"--tile-url", "wmts:http://" + missing.HostPort() + "/caps.xml", "service", "info"});
  EXPECT_EQ(failed.status, 2);
  // Checked only up to the colon after the URL; the status code is looked for separately, which
  // leaves the wording between them free.
  EXPECT_TRUE(Contains(failed.err, "satview service info: cannot read the WMTS document http://" +
                                       missing.HostPort() + "/caps.xml: "))
      << failed.err;
  EXPECT_TRUE(Contains(failed.err, "404")) << failed.err;
}
#endif

}  // namespace
}  // namespace satview
