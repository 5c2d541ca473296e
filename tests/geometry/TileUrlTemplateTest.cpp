/*
 * Checks how URL templates for map tiles are parsed and then filled in. A template text goes
 * through ParseTileUrlTemplate, which either throws ETileUrlTemplateError or returns a
 * TTileUrlTemplate whose Expand puts one tile's numbers into the tokens. Web templates give URLs
 * and file templates give decoded local paths, while mbtiles URLs have a parser of their own,
 * ParseMBTilesUrl. The tests are mostly tables walked by a loop that names the current row with
 * SCOPED_TRACE, so a new case is usually one more row. Error rows compare the whole message, so
 * rewording a message means changing it here too.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiles/TileAddress.h"
#include "tiles/TileUrlTemplate.h"

using namespace satview;

namespace {

// Last column or row at zoom 20, where a side has 2^20 tiles: 1048575. Numbers beyond it are off
// the map at this depth.
constexpr int32_t kLast20 = (1 << 20) - 1;

// Covers each token alone and in combination. {-y} counts rows from the south as 2^z - 1 - y, so
// row 5 at zoom 3 gives 8 - 1 - 5 = 2. The row is not range-checked on the way: row 4 at zoom 2
// gives 4 - 1 - 4 = -1 and still expands.
TEST(TileUrlTemplate, ExpandsEveryToken) {
  const std::vector<std::string> none;
  const std::vector<std::string> one = {"a"};
  const std::vector<std::string> three = {"a", "b", "c"};
  const struct {
    const char* name;
    const char* text;
    // A reference, so the vectors must outlive the table. They are named locals declared above it
    // for that reason; a temporary list written in a row would not be kept alive for the loop in
    // every form of initialization.
    const std::vector<std::string>& subdomains;
    // Level and zoom run in opposite directions: zoom = 20 - level. TTileId{20, 0, 0} is therefore
    // the single tile at zoom 0, while AtDepth takes the zoom itself. Mixing up the two forms in a
    // row gives a valid but different tile.
    TTileId tile;
    // For {s} the entry at (x + y) modulo the list size is expected, so a tile keeps its server
    // from one request to the next. With three entries, tile (2, 3) has the sum 5, and 5 % 3 = 2
    // picks "c"; the sum 6 wraps round to "a".
    const char* url;
  } cases[] = {
      {"xyz whole world", "http://h/{z}/{x}/{y}.png", none, TTileId::AtDepth(0, 0, 0), "http://h/0/0/0.png"},
      {"xyz Paris", "https://h/{z}/{x}/{y}.jpg", none, TTileId::AtDepth(19, 265484, 180365),
       "https://h/19/265484/180365.jpg"},
      {"level counts down from 20", "http://h/{z}", none, TTileId{20, 0, 0}, "http://h/0"},
      {"level 0 is zoom 20", "http://h/{z}", none, TTileId{0, 0, 0}, "http://h/20"},
      {"tms at zoom 0", "http://h/{z}/{x}/{-y}", none, TTileId::AtDepth(0, 0, 0), "http://h/0/0/0"},
      {"tms at zoom 1 north row", "http://h/{-y}", none, TTileId::AtDepth(1, 0, 0), "http://h/1"},
      {"tms at zoom 3", "http://h/{-y}", none, TTileId::AtDepth(3, 2, 5), "http://h/2"},
      {"tms at zoom 20 first row", "http://h/{-y}", none, TTileId::AtDepth(20, 0, 0), "http://h/1048575"},
      {"tms at zoom 20 last row", "http://h/{-y}", none, TTileId::AtDepth(20, 0, kLast20), "http://h/0"},
      {"tms one row past the level", "http://h/{-y}", none, TTileId::AtDepth(2, 0, 4), "http://h/-1"},
      {"key at zoom 0", "http://h/k?t={q}", none, TTileId::AtDepth(0, 0, 0), "http://h/k?t=t"},
      {"key at zoom 4", "http://h/k?t={q}", none, TTileId::AtDepth(4, 7, 6), "http://h/k?t=tqssr"},
      {"quadkey at zoom 0 is empty", "http://h/a{quadkey}b", none, TTileId::AtDepth(0, 0, 0), "http://h/ab"},
      {"quadkey at zoom 1, all four", "http://h/{quadkey}{quadkey}", none, TTileId::AtDepth(1, 1, 1),
       "http://h/33"},
      {"quadkey north-east", "http://h/{quadkey}", none, TTileId::AtDepth(1, 1, 0), "http://h/1"},
      {"quadkey south-west", "http://h/{quadkey}", none, TTileId::AtDepth(1, 0, 1), "http://h/2"},
      {"quadkey at zoom 3", "http://h/{quadkey}", none, TTileId::AtDepth(3, 3, 5), "http://h/213"},
      {"quadkey at zoom 19", "http://h/{quadkey}", none, TTileId::AtDepth(19, 265484, 180365),
       "http://h/1202200110120003302"},  // key trtqttqqrrqrtqqqssqt,
      {"quadkey at zoom 20, last tile", "http://h/{quadkey}", none, TTileId::AtDepth(20, kLast20, kLast20),
       "http://h/33333333333333333333"},
      {"quadkey at zoom 20, last column", "http://h/{quadkey}", none, TTileId::AtDepth(20, kLast20, 0),
       "http://h/11111111111111111111"},
      {"zoom 20 near the end", "http://h/{z}/{x}/{y}/{-y}", none, TTileId::AtDepth(20, kLast20 - 1, kLast20),
       "http://h/20/1048574/1048575/0"},
      {"one subdomain", "http://{s}.h/{x}", one, TTileId::AtDepth(2, 3, 1), "http://a.h/3"},
      {"three subdomains, x + y = 0", "http://{s}.h/", three, TTileId::AtDepth(2, 0, 0), "http://a.h/"},
      {"three subdomains, x + y = 1", "http://{s}.h/", three, TTileId::AtDepth(2, 1, 0), "http://b.h/"},
      {"three subdomains, x + y = 5", "http://{s}.h/", three, TTileId::AtDepth(2, 2, 3), "http://c.h/"},
      {"three subdomains, x + y = 6", "http://{s}.h/", three, TTileId::AtDepth(3, 3, 3), "http://a.h/"},
      {"three subdomains at zoom 20, x + y > 2^20", "http://{s}.h/", three,
       TTileId::AtDepth(20, kLast20, kLast20), "http://a.h/"},  // 2097150 = 3 * 699050
      {"subdomains given but unused", "http://h/{z}", three, TTileId::AtDepth(1, 0, 0), "http://h/1"},
      {"port", "http://h:8080/{z}", none, TTileId::AtDepth(1, 0, 0), "http://h:8080/1"},
      {"IPv4 and port", "https://127.0.0.1:8443/{z}", none, TTileId::AtDepth(1, 0, 0),
       "https://127.0.0.1:8443/1"},
      {"IPv6", "http://[::1]/{z}", none, TTileId::AtDepth(1, 0, 0), "http://[::1]/1"},
      {"IPv6 and port", "https://[2001:db8::7]:443/{z}", none, TTileId::AtDepth(1, 0, 0),
       "https://[2001:db8::7]:443/1"},
      {"scheme in capitals is written in lower case", "HTTPS://Tiles.Example/{z}", none,
       TTileId::AtDepth(1, 0, 0), "https://Tiles.Example/1"},
      {"no path", "http://h", none, TTileId::AtDepth(1, 0, 0), "http://h"},
      {"query and repeated tokens", "http://h/t?x={x}&y={y}&x2={x}", none, TTileId::AtDepth(5, 17, 9),
       "http://h/t?x=17&y=9&x2=17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row parses its template afresh, so no result can depend on an earlier row. The
    // comparison is exact and also covers the text around the tokens, such as the host, whose
    // capitals are kept although the scheme is lowered.
    EXPECT_EQ(ParseTileUrlTemplate(c.text, c.subdomains).Expand(c.tile), c.url);
  }
}

TEST(TileUrlTemplate, SchemeAndPort) {
  const struct {
    const char* text;
    bool https;
    int port;
  } cases[] = {
      {"http://h/", false, 80},
      {"https://h/", true, 443},
      {"HtTp://h/", false, 80},
      {"https://h:80/", true, 80},
      {"http://h:1/", false, 1},
      {"http://h:65535/", false, 65535},
      {"https://[::1]:8443/", true, 8443},
      {"https://[::1]/", true, 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TTileUrlTemplate t = ParseTileUrlTemplate(c.text, {});
    EXPECT_EQ(t.Https(), c.https);
    EXPECT_EQ(t.Port(), c.port);
  }
}

// Checks both key tokens on the same tiles, each against its own reference: {quadkey} against
// digits worked out here from the bits of x and y, and {q} against TileKey.
TEST(TileUrlTemplate, QuadKeyFollowsTheKeyLetters) {
  // Depth 0 has no digits at all, and depth 20 is the deepest. The corners give runs of one digit,
  // so last / 3 adds a mixed pattern: at depth 7 it is 127 / 3 = 42, binary 0101010, which
  // together with y = 127 gives the quadkey 2323232. At depth 0 all four pairs are the same tile.
  for (int32_t depth : {0, 1, 7, 20}) {
    const int32_t last = (1 << depth) - 1;
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{last, 0}, std::pair{0, last}, std::pair{last / 3, last}}) {
      SCOPED_TRACE(std::to_string(depth) + " " + std::to_string(x) + " " + std::to_string(y));
      const TTileId tile = TTileId::AtDepth(depth, x, y);
      const std::string quadkey = ParseTileUrlTemplate("http://h/{quadkey}", {}).Expand(tile).substr(9);
      // Fatal on purpose: the loop below indexes quadkey by digit, so a shorter string would be
      // read past its end. One digit is expected per zoom step, with none for the root tile.
      ASSERT_EQ(quadkey.size(), static_cast<size_t>(depth));
      // Digit = x bit + 2 * y bit, most significant first.
      for (int32_t i = 0; i < depth; ++i) {
        // The first digit belongs to the coarsest split, hence the highest bit. For x = 3 (011)
        // and y = 5 (101) at depth 3, the bits 2, 1, 0 give the digits 2, 1, 3.
        const int bit = depth - 1 - i;
        EXPECT_EQ(quadkey[i] - '0', ((x >> bit) & 1) + 2 * ((y >> bit) & 1)) << "digit " << i;
      }
      // The letter key has one character more than the quadkey, because it starts with "t" for the
      // whole world. The digits 0, 1, 2, 3 correspond to q, r, t, s, so the letters are not in
      // alphabetical order of the digits.
      EXPECT_EQ(ParseTileUrlTemplate("http://h/{q}", {}).Expand(tile), "http://h/" + TileKey(tile));
    }
  }
}

// The rows also pin which fault is reported first when a text has several. A leading blank is
// reported as a missing scheme, and the carriage return row, which also contains a blank, is
// reported as a control character. A host ends at its first colon, so an IPv6 address without
// brackets counts as having no host.
TEST(TileUrlTemplate, BadTemplatesNameTheBadPart) {
  const std::vector<std::string> none;
  const std::vector<std::string> good = {"a", "b"};
  const struct {
    const char* name;
    // A std::string rather than const char*, because the NUL row needs its explicit length of 11:
    // nine characters of prefix, the NUL and an "x". A plain literal would end at the NUL and pass
    // as a good template.
    std::string text;
    std::vector<std::string> subdomains;
    // Control characters appear in the expected message as \x and two hex digits, so a refused
    // text cannot break a line or drive a terminal when the message is printed.
    const char* message;
  } cases[] = {
      {"empty", "", none, "TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"no scheme", "tiles.example/{z}/{x}/{y}", none,
       "TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"ftp", "ftp://h/{z}", none, "TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"scheme without slashes", "http:h/{z}", none,
       "TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"httpx", "httpx://h/", none, "TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"unknown token", "http://h/{zoom}/{x}/{y}", none, "TileUrl has an unknown token {zoom}"},
      {"token in capitals", "http://h/{Z}", none, "TileUrl has an unknown token {Z}"},
      {"empty braces", "http://h/{}", none, "TileUrl has an unknown token {}"},
      {"positive sign", "http://h/{+y}", none, "TileUrl has an unknown token {+y}"},
      {"open brace at the end", "http://h/{z}/{x", none, "TileUrl has a '{' without a closing '}'"},
      {"nested brace", "http://h/{{z}}", none, "TileUrl has a '{' without a closing '}'"},
      {"close brace alone", "http://h/z}", none, "TileUrl has a '}' without an opening '{'"},
      {"blank", "http://h/{z} /{x}", none, "TileUrl must not contain a blank"},
      {"leading blank", " http://h/", none,
       "TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"carriage return", "http://h/{z}\r\nX-Evil: 1", none,
       "TileUrl must not contain a control character: 'http://h/{z}\\x0d\\x0aX-Evil: 1'"},
      {"tab", "http://h/\t", none, "TileUrl must not contain a control character: 'http://h/\\x09'"},
      {"escape", "http://h/\x1b[2J", none,
       "TileUrl must not contain a control character: 'http://h/\\x1b[2J'"},
      {"DEL", "http://h/\x7f", none, "TileUrl must not contain a control character: 'http://h/\\x7f'"},
      {"NUL", std::string("http://h/\0x", 11), none,
       "TileUrl must not contain a control character: 'http://h/\\x00x'"},
      {"non-ASCII", "http://h/caf\xc3\xa9", none,
       "TileUrl must be plain ASCII (percent-encode other characters)"},
      {"fragment", "http://h/{z}#top", none, "TileUrl must not contain a fragment ('#')"},
      {"no host", "http:///{z}", none, "TileUrl has no host"},
      {"nothing after the scheme", "https://", none, "TileUrl has no host"},
      {"port without host", "http://:8080/", none, "TileUrl has no host"},
      {"bad host character", "http://h!/", none, "TileUrl has a bad host: 'h!'"},
      {"port zero", "http://h:0/", none, "TileUrl has a bad port '0' (1..65535)"},
      {"port too big", "http://h:65536/", none, "TileUrl has a bad port '65536' (1..65535)"},
      {"empty port", "http://h:/", none, "TileUrl has a bad port '' (1..65535)"},
      {"signed port", "http://h:+80/", none, "TileUrl has a bad port '+80' (1..65535)"},
      {"token in the port", "http://h:{z}/", none, "TileUrl has a bad port '{z}' (1..65535)"},
      {"two colons", "http://h:80:81/", none, "TileUrl has a bad port '80:81' (1..65535)"},
      {"IPv6 without brackets", "http://::1/", none, "TileUrl has no host"},
      {"IPv6 unclosed", "http://[::1/", none, "TileUrl has a bad IPv6 address in brackets"},
      {"IPv6 not an address", "http://[fe80::g]/", none, "TileUrl has a bad IPv6 address in brackets"},
      {"IPv6 with a zone", "http://[fe80::1%25lo]/", none, "TileUrl has a bad IPv6 address in brackets"},
      {"IPv6 then text", "http://[::1]x/", none, "TileUrl has a bad host: text after the IPv6 address"},
      {"IPv6 bad port", "http://[::1]:99999/", none, "TileUrl has a bad port '99999' (1..65535)"},
      {"{s} without subdomains", "http://{s}.h/{z}", none, "{s} in TileUrl needs TileSubdomains"},
      {"empty subdomain", "http://{s}.h/", {"a", ""}, "TileSubdomains has an empty entry"},
      {"subdomain with a slash",
       "http://{s}.h/",
       {"a/b"},
       "TileSubdomains has an entry that is not part of a host name: 'a/b'"},
      {"subdomain with a control character",
       "http://{s}.h/",
       {"a\r\n"},
       "TileSubdomains has an entry that is not part of a host name: 'a\\x0d\\x0a'"},
      {"subdomain with a colon",
       "http://{s}.h/",
       {"a:1"},
       "TileSubdomains has an entry that is not part of a host name: 'a:1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseTileUrlTemplate(c.text, c.subdomains);
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining rows still run. An exception of another type is not caught here and ends the
      // whole test.
      ADD_FAILURE() << "accepted";
    } catch (const ETileUrlTemplateError& e) {
      // The std::string makes this a comparison of text. With two plain char pointers EXPECT_EQ
      // would compare addresses.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Counterpart to the subdomain rows: the same template with proper entries is accepted, so those
  // rows fail because of their entries and not because of {s} in the host.
  EXPECT_NO_THROW(ParseTileUrlTemplate("http://{s}.h/", good));
}

// A URL may carry "user:password@"; refusing it must not repeat any of it,
// whatever else is wrong with the template.
TEST(TileUrlTemplate, UserInfoIsRefusedWithoutEchoingIt) {
  const std::string password = "Pw-S3cr3t!xyz";
  // One message for all the rows, though several have a second fault. The check for user-info thus
  // has to come before those for control characters, blanks, tokens and an empty host, since some
  // of their messages quote the text. A part before '@' without a colon is refused as well.
  const char* kMessage =
      "TileUrl must not hold a user name or password (a part before '@' in the host); "
      "the proxy's credentials are settings of their own";
  const std::string cases[] = {
      "http://alice:" + password + "@h/{z}",
      "https://alice:" + password + "@h:8443/{z}/{x}/{y}",
      "http://" + password + "@h/",
      "http://alice:" + password + "\r\n@h/{zoom}",  // also a control character and a bad token
      "http://alice:" + password + " @h/",           // also a blank
      "http://alice:" + password + "@[::1]:80/{s}",  // also {s} without subdomains
      "http://alice:" + password + "@/",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    // Stays empty if the parser accepts the text, so the comparison below fails in that case too
    // and no separate failure call is needed.
    std::string message;
    try {
      ParseTileUrlTemplate(text, {});
    } catch (const ETileUrlTemplateError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, kMessage);
    // Looks for every run of three characters, so that a partly quoted password is found as well:
    // 13 characters give 11 runs. Writing i + 3 <= size() avoids the unsigned wrap that size() - 3
    // would have with a password shorter than three. The search still holds if the expected
    // message is reworded.
    for (size_t i = 0; i + 3 <= password.size(); ++i)
      EXPECT_EQ(message.find(password.substr(i, 3)), std::string::npos) << password.substr(i, 3);
    EXPECT_EQ(message.find("alice"), std::string::npos);
  }
  // An '@' in the path is not user-info.
  EXPECT_EQ(ParseTileUrlTemplate("http://h/@{z}", {}).Expand(TTileId::AtDepth(2, 0, 0)), "http://h/@2");
}

// A file template gives the tile file's path: the same tokens, percent
// escapes decoded as in file URLs.
TEST(TileUrlTemplate, FileTemplatesGivePaths) {
  // Escapes are decoded once, in the template's own text, and the result is not decoded again.
  // With a%25{z} the escape becomes a plain "%", and zoom 2 then gives "a%2", which stays as it is
  // in the path.
  const struct {
    const char* name;
    const char* text;
    TTileId tile;
    const char* path;
    // Pattern() is the decoded path with its tokens still in place, and it cannot be parsed again.
    // From a%7Bz%7D/{z} it gives a{z}/{z}, where the first {z} is part of a directory name and
    // only the second one is replaced by Expand.
    const char* pattern;
  } cases[] = {
      {"xyz", "file:///srv/t/{z}/{x}/{y}.png", TTileId::AtDepth(3, 2, 5), "/srv/t/3/2/5.png",
       "/srv/t/{z}/{x}/{y}.png"},
      {"tms, as gdal2tiles writes", "file:///srv/t/{z}/{x}/{-y}.png", TTileId::AtDepth(3, 2, 5),
       "/srv/t/3/2/2.png", "/srv/t/{z}/{x}/{-y}.png"},
      {"quadkey", "file:///q/{quadkey}.jpg", TTileId::AtDepth(3, 3, 5), "/q/213.jpg", "/q/{quadkey}.jpg"},
      {"satview key", "file:///k/{q}", TTileId::AtDepth(2, 1, 0), "/k/tqr", "/k/{q}"},
      {"scheme in capitals", "FILE:///t/{z}/{x}/{y}", TTileId::AtDepth(0, 0, 0), "/t/0/0/0",
       "/t/{z}/{x}/{y}"},
      {"escaped blank and non-ASCII", "file:///my%20tiles/caf%C3%A9/{z}/{x}/{y}.png",
       TTileId::AtDepth(1, 1, 0), "/my tiles/caf\xc3\xa9/1/1/0.png", "/my tiles/caf\xc3\xa9/{z}/{x}/{y}.png"},
      {"escaped braces are no tokens", "file:///a%7Bz%7D/{z}/{x}/{y}", TTileId::AtDepth(1, 0, 1),
       "/a{z}/1/0/1", "/a{z}/{z}/{x}/{y}"},
      {"escape right before a token", "file:///a%25{z}/{x}/{y}", TTileId::AtDepth(2, 3, 1), "/a%2/3/1",
       "/a%{z}/{x}/{y}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TTileUrlTemplate t = ParseTileUrlTemplate(c.text, {});
    EXPECT_TRUE(t.File());
    // The rows name a tile in two ways, by {z} and {x} with {y} or {-y}, or by {quadkey} or {q}
    // alone. Both have to count as addressing tiles.
    EXPECT_TRUE(t.AddressesTiles());
    EXPECT_EQ(t.Expand(c.tile), c.path);
    EXPECT_EQ(t.Pattern(), c.pattern);
    EXPECT_EQ(TileUrlSchemeOf(c.text), TTileUrlScheme::File);
  }
  EXPECT_FALSE(ParseTileUrlTemplate("http://h/{z}/{x}/{y}", {}).File());
  EXPECT_EQ(ParseTileUrlTemplate("http://h/{z}/{x}/{y}", {}).Pattern(), "http://h/{z}/{x}/{y}");
}

// An mbtiles URL names one file, so the result is a plain path with no Expand step. As with file
// templates, the scheme may be in capitals and escapes are decoded.
TEST(TileUrlTemplate, MBTilesUrlsGiveTheFile) {
  const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {"mbtiles:///srv/europe.mbtiles", "/srv/europe.mbtiles"},
      {"MBTiles:///a%20b/c.mbtiles", "/a b/c.mbtiles"},
      {"mbtiles:///x", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TileUrlSchemeOf(c.text), TTileUrlScheme::MBTiles);
    EXPECT_EQ(ParseMBTilesUrl(c.text), c.path);
  }
  EXPECT_EQ(TileUrlSchemeOf("https://h/{z}"), TTileUrlScheme::Web);
  // Web is the answer for whatever is neither file nor mbtiles, so it does not prove that the text
  // is a usable web template; that is for the parser to decide. The row also shows that the scheme
  // must match in full, not just by its first letters.
  EXPECT_EQ(TileUrlSchemeOf("filex:///a"), TTileUrlScheme::Web);
}

// Local forms that are refused, each with what is wrong; a template and an
// MBTiles URL share the rules for the path.
TEST(TileUrlTemplate, BadLocalFormsAreRefused) {
  const char* kNoHost =
      "TileUrl file:// takes an absolute path and no host: file:///ABSOLUTE/PATH (three slashes)";
  const char* kNoHostMb =
      "TileUrl mbtiles:// takes an absolute path and no host: mbtiles:///ABSOLUTE/PATH (three slashes)";
  // An escape must be complete in the template itself. t%4{z} is refused although zoom 1 would
  // fill it up to %41, because tokens are not allowed to supply hex digits.
  const char* kBadEscape = "TileUrl has a '%' that is not followed by two hexadecimal digits";
  // Decoded, %2F would add a path separator that the URL does not show, and %00 would end the path
  // early wherever it is handled as a C string.
  const char* kEncoded =
      "TileUrl must not encode '/', NUL or a control character in a path (%2F, %00 to %1F, %7F)";
  const struct {
    const char* name;
    std::string text;
    bool mbtiles;
    const char* message;
  } cases[] = {
      {"relative", "file://tiles/{z}/{x}/{y}.png", false, kNoHost},
      {"host", "file://server/srv/{z}/{x}/{y}.png", false, kNoHost},
      {"localhost", "file://localhost/srv/{z}/{x}/{y}.png", false, kNoHost},
      {"nothing after the scheme", "file://", false, kNoHost},
      {"one slash", "file:/srv/{z}/{x}/{y}", false,
       "TileUrl must start with http://, https://, file:// or mbtiles://"},
      {"query", "file:///srv/{z}/{x}/{y}.png?v=1", false,
       "TileUrl file:// must not contain a query ('?'); write a '?' of a file name as %3F"},
      {"fragment", "file:///srv/{z}/{x}/{y}.png#a", false, "TileUrl must not contain a fragment ('#')"},
      {"blank", "file:///my tiles/{z}/{x}/{y}.png", false, "TileUrl must not contain a blank"},
      {"{s}", "file:///{s}/{z}/{x}/{y}.png", false, "TileUrl file:// has no servers for {s} to pick from"},
      {"unknown token", "file:///t/{zoom}/{x}/{y}", false, "TileUrl has an unknown token {zoom}"},
      {"short escape", "file:///t%2/{z}/{x}/{y}", false, kBadEscape},
      {"escape at the end", "file:///t/{z}/{x}/{y}%", false, kBadEscape},
      {"not hex", "file:///t%zz/{z}/{x}/{y}", false, kBadEscape},
      {"escape cut by a token", "file:///t%4{z}/{x}/{y}", false, kBadEscape},
      {"encoded slash", "file:///a%2Fb/{z}/{x}/{y}", false, kEncoded},
      {"encoded NUL", "file:///a%00/{z}/{x}/{y}", false, kEncoded},
      {"encoded line feed", "file:///a%0a/{z}/{x}/{y}", false, kEncoded},
      {"user-info", "file://me:pw@/t/{z}/{x}/{y}", false,
       "TileUrl must not hold a user name or password (a part before '@' in the host); "
       "the proxy's credentials are settings of their own"},
      {"mbtiles as a template", "mbtiles:///a.mbtiles", false,
       "TileUrl mbtiles:// names a file, not a template"},
      {"mbtiles relative", "mbtiles://a.mbtiles", true, kNoHostMb},
      {"mbtiles host", "mbtiles://h/a.mbtiles", true, kNoHostMb},
      {"mbtiles token", "mbtiles:///t/{z}.mbtiles", true,
       "TileUrl mbtiles:// names one file, which holds every tile: no {tokens}"},
      {"mbtiles query", "mbtiles:///a.mbtiles?mode=rw", true,
       "TileUrl mbtiles:// must not contain a query ('?'); write a '?' of a file name as %3F"},
      {"mbtiles control character", "mbtiles:///a\r.mbtiles", true,
       "TileUrl must not contain a control character: 'mbtiles:///a\\x0d.mbtiles'"},
      {"mbtiles encoded slash", "mbtiles:///a%2f.mbtiles", true, kEncoded},
      {"mbtiles bad escape", "mbtiles:///a%g1.mbtiles", true, kBadEscape},
      {"another scheme", "file:///a.mbtiles", true, "TileUrl must start with mbtiles://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.mbtiles) {
        ParseMBTilesUrl(c.text);
      } else {
        ParseTileUrlTemplate(c.text, {"a"});
      }
      ADD_FAILURE() << "accepted";
    } catch (const ETileUrlTemplateError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The template itself is fine, and the error comes only from Expand, where the tile is known.
// Valid levels are 0 to 20: level 21 would be zoom -1 and level -1 would be zoom 21. Both could be
// written out as numbers, so Expand has to refuse them explicitly.
TEST(TileUrlTemplate, DepthOutsideThePyramidIsAnError) {
  const TTileUrlTemplate t = ParseTileUrlTemplate("http://h/{z}", {});
  EXPECT_THROW(t.Expand(TTileId{21, 0, 0}), Exception);
  EXPECT_THROW(t.Expand(TTileId{-1, 0, 0}), Exception);
}

}  // namespace
