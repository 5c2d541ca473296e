#include <gtest/gtest.h>

#include <string>

#include "services/ServiceUrl.h"

namespace satview {
namespace {

TEST(ServiceUrl, PrefixesAndTheirUrls) {
  const struct {
    const char* tileUrl;
    TServiceKind kind;
    const char* url;
  } cases[] = {
      {"wmts:http://127.0.0.1:8080/wmts/1.0.0/WMTSCapabilities.xml", TServiceKind::Wmts,
       "http://127.0.0.1:8080/wmts/1.0.0/WMTSCapabilities.xml"},
      {"WMTS:https://h.invalid/caps?x=1", TServiceKind::Wmts, "https://h.invalid/caps?x=1"},
      {"wms:http://127.0.0.1/cgi-bin/mapserv?map=/a.map", TServiceKind::Wms,
       "http://127.0.0.1/cgi-bin/mapserv?map=/a.map"},
      {"tilejson:file:///srv/tiles.json", TServiceKind::TileJson, "file:///srv/tiles.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tileUrl);
    EXPECT_TRUE(HasServicePrefix(c.tileUrl));
    const std::optional<TServiceUrl> parsed = ParseServiceUrl(c.tileUrl);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Kind, c.kind);
    EXPECT_EQ(parsed->Url, c.url);
  }
}

TEST(ServiceUrl, OtherFormsAreNotServices) {
  for (const char* tileUrl : {"http://h.invalid/{z}/{x}/{y}.png", "file:///tiles/{z}/{x}/{y}.png",
                              "mbtiles:///a.mbtiles", "", "wmtsx:http://h.invalid/"}) {
    SCOPED_TRACE(tileUrl);
    EXPECT_FALSE(HasServicePrefix(tileUrl));
    EXPECT_FALSE(ParseServiceUrl(tileUrl));
  }
}

TEST(ServiceUrl, BadUrlsAfterThePrefix) {
  const struct {
    const char* tileUrl;
    const char* message;
  } cases[] = {
      {"wmts:", "must be followed by the WMTS document's http://, https:// or file:/// URL, got ''"},
      {"wms:ftp://h.invalid/", "got 'ftp://h.invalid/'"},
      {"tilejson:http://", "has a URL without a host"},
      {"wmts:http:///caps.xml", "has a URL without a host"},
      {"wmts:file://relative/caps.xml", "must name an absolute path"},
      {"wmts:file:///caps%zz.xml", "must name an absolute path"},
      {"wms:http://user:secret@h.invalid/wms", "must not hold a user name or password"},
      {"wms:http://h.invalid/a b", "without blanks or control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tileUrl);
    try {
      ParseServiceUrl(c.tileUrl);
      ADD_FAILURE() << "parsed";
    } catch (const EServiceUrl& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

TEST(ServiceUrl, LocalPaths) {
  EXPECT_EQ(LocalPathOfUrl("file:///srv/caps.xml"), "/srv/caps.xml");
  EXPECT_EQ(LocalPathOfUrl("file:///srv/my%20caps.xml"), "/srv/my caps.xml");
  EXPECT_EQ(LocalPathOfUrl("file:///srv/a%00b"), std::nullopt);
  EXPECT_EQ(LocalPathOfUrl("file:///srv/a%2"), std::nullopt);
  EXPECT_EQ(LocalPathOfUrl("http://h.invalid/caps.xml"), std::nullopt);
}

}  // namespace
}  // namespace satview
