/*
 * Asks running tile servers for tiles over real connections and checks the statuses, headers,
 * bytes and colours that come back. Tests built on the fixture share one server among their own
 * requests, while those that need other limits, a delay or a lifetime start servers of their own.
 * Ordinary requests go out through Fetch or FetchPath, and odd, refused or malformed ones as raw
 * text through RawExchange or RawConversation. JPEG and PNG bodies are decoded to RGB and compared
 * with the world picture, with other tiles or with a tile rendered inside the test.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include "tests/tileserver/TileServerTestSupport.h"
#include "tiles/TileAddress.h"
#include "tiles/TileGeometry.h"
#include "tools/tileserver/RgbJpeg.h"

using namespace satview;

namespace {

using namespace tileserver;

using namespace tileserver_test;

TFetched Fetch(int port, const std::string& key) { return FetchPath(port, TileKeyPath(key)); }

// The PNG's colour type and bit depth from its header, and its pixels as RGB.
struct TDecodedPng {
  // Both stay -1 when the data is not a PNG, so a check for a real colour type or depth fails
  // instead of passing by accident.
  int ColourType = -1;
  int BitDepth = -1;
  TRgbImage Image;
};

TDecodedPng DecodePng(const std::string& data) {
  TDecodedPng decoded;
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for length, 4 for type, 13 of
  // data and 4 of checksum. Checking this first keeps the fixed offsets below inside the data.
  if (data.size() < 33 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return decoded;
  // Offset 24 follows the signature (8), the chunk's length and type (8), and the width and height
  // (8). The colour type is the next byte.
  decoded.BitDepth = static_cast<unsigned char>(data[24]);
  decoded.ColourType = static_cast<unsigned char>(data[25]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return decoded;
  // libpng converts whatever is stored to 8-bit RGB here, so the pixels cannot show how the file
  // was encoded. That is why depth and colour type are taken from the header bytes above.
  image.format = PNG_FORMAT_RGB;
  TRgbImage pixels(static_cast<int>(image.width), static_cast<int>(image.height));
  // The stride of 0 means rows packed without padding. The image is handed over only after a
  // complete read, so a damaged file leaves it empty.
  if (png_image_finish_read(&image, nullptr, pixels.Pixels.data(), 0, nullptr))
    decoded.Image = std::move(pixels);
  png_image_free(&image);
  return decoded;
}

// Fetches a tile that must exist and decodes it.
TRgbImage FetchTile(int port, const std::string& key) {
  const TFetched fetched = Fetch(port, key);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns an image. On a failed fetch the caller gets an empty image and must
  // check its size before reading pixels.
  EXPECT_EQ(fetched.Status, 200) << key;
  EXPECT_EQ(fetched.ContentType, "image/jpeg") << key;
  if (fetched.Status != 200) return TRgbImage();
  return DecodeJpegToRgb(fetched.Body);
}

struct TRgb {
  double R = 0, G = 0, B = 0;
};

// Averages a square of size × size pixels with its top left corner at (x0, y0). Nothing is
// clipped, so the square must lie wholly inside the image.
TRgb MeanColour(const TRgbImage& image, int x0, int y0, int size) {
  TRgb sum;
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) {
      sum.R += image.At(x, y)[0];
      sum.G += image.At(x, y)[1];
      sum.B += image.At(x, y)[2];
    }
  const double n = double(size) * size;
  return {sum.R / n, sum.G / n, sum.B / n};
}

class TileServerHttp : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with its own server.
  // The log test counts on this: it expects no lines but its own.
  TServerUnderTest server_;
};

TEST_F(TileServerHttp, TilesShowTheRightPlaceOfTheWorld) {
  enum class Kind { Sandy, DarkBlue };
  struct Row {
    const char* Name;
    double Lat, Lon;
    int Depth;
    Kind Expected;
  } rows[] = {
      {"Sahara, Algeria", 26.0, 3.0, 10, Kind::Sandy},
      {"Libyan desert", 24.0, 24.0, 14, Kind::Sandy},
      {"Australian interior", -25.0, 130.0, 6, Kind::Sandy},
      {"North Atlantic", 35.0, -40.0, 8, Kind::DarkBlue},
      {"South Atlantic", -30.0, -15.0, 12, Kind::DarkBlue},
      {"South Pacific", -20.0, -140.0, 20, Kind::DarkBlue},
  };
  const TRgbImage& source = EarthImage().Full();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Levels run against depth: depth 0 is level kMaxLevel, and each step deeper is one level
    // lower.
    const int32_t level = kMaxLevel - row.Depth;
    const TPoint t = LatLonToTile(level, row.Lat, row.Lon);
    const TRgbImage tile = FetchTile(server_.Port(), TileKey(row.Depth, t.X, t.Y));
    ASSERT_EQ(tile.Width, 256);
    ASSERT_EQ(tile.Height, 256);

    // Pixels 120 to 135 both ways surround the tile's centre. The mean over 256 pixels evens out
    // JPEG noise that a single pixel would show.
    const TRgb got = MeanColour(tile, 120, 120, 16);
    const TLevelScale scale = GetLevelScale(level);
    uint8_t want[3];
    // The expected colour is taken at the tile's centre, not at the row's own coordinates, which
    // may fall anywhere in the tile: at depth 6 a tile is 360 / 64 = 5.625 degrees wide. For X =
    // 520 the centre lies at 520 × 256 + 128 = 133248 pixels from the left edge.
    SampleEquirect(source, PixelToLat(scale, t.Y * 256.0L + 128), PixelToLon(scale, t.X * 256.0L + 128),
                   want);
    // The margin of 12 covers JPEG loss and the difference between a mean over a square and a
    // sample at one point.
    EXPECT_NEAR(got.R, want[0], 12);
    EXPECT_NEAR(got.G, want[1], 12);
    EXPECT_NEAR(got.B, want[2], 12);
    // The expected colour above depends on the geometry functions, so a mistake in them could move
    // both sides alike. These bounds rest only on what the named place looks like: desert is
    // clearly redder than blue, open sea is blue and dark.
    if (row.Expected == Kind::Sandy) {
      EXPECT_GT(got.R, 110);
      EXPECT_GT(got.R, got.B + 30);
      EXPECT_GT(got.G, got.B);
    } else {
      EXPECT_GT(got.B, got.R + 15);
      EXPECT_GT(got.B, got.G);
      EXPECT_LT(got.R + got.G + got.B, 3 * 100);
    }
  }
}

TEST_F(TileServerHttp, FourQuartersMakeUpTheWorldTile) {
  const TRgbImage world = FetchTile(server_.Port(), "t");
  // Left and Top place each quarter in the mosaic. The letters run clockwise from the top left: q,
  // r, s, t.
  struct Quarter {
    const char* Key;
    int Left, Top;
  } quarters[] = {{"tq", 0, 0}, {"tr", 256, 0}, {"ts", 256, 256}, {"tt", 0, 256}};
  TRgbImage mosaic(512, 512);
  for (const Quarter& q : quarters) {
    SCOPED_TRACE(q.Key);
    const TRgbImage tile = FetchTile(server_.Port(), q.Key);
    ASSERT_EQ(tile.Width, 256);
    ASSERT_EQ(tile.Height, 256);
    // Copies one row of 256 pixels, 3 bytes each, at a time, because a mosaic row is twice as long
    // as a tile row.
    for (int y = 0; y < 256; ++y)
      std::copy(tile.At(0, y), tile.At(0, y) + 256 * 3, mosaic.At(q.Left, q.Top + y));
  }
  ASSERT_EQ(world.Width, 256);
  double diff = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      for (int k = 0; k < 3; ++k) {
        // World pixel (x, y) covers a 2 × 2 block of the mosaic. For (128, 0) these are columns
        // 256 and 257 of rows 0 and 1, the first pixels of "tr", so a swapped quarter shows up as
        // a large difference.
        const double halved = (mosaic.At(2 * x, 2 * y)[k] + mosaic.At(2 * x + 1, 2 * y)[k] +
                               mosaic.At(2 * x, 2 * y + 1)[k] + mosaic.At(2 * x + 1, 2 * y + 1)[k]) /
                              4.0;
        diff += std::abs(halved - world.At(x, y)[k]);
      }
  // The mean over all 196608 channel values is bounded, not the worst one, since each tile went
  // through lossy JPEG separately and sharp edges may differ more.
  EXPECT_LT(diff / (256.0 * 256 * 3), 6.0);
}

TEST_F(TileServerHttp, AnswersBadRequestsWithTheirStatus) {
  // The key route needs the exact path and n=404, v=9 and t, each given once: a missing, repeated
  // or differently spelled one is 404. A "t" with 20 letters after it is the deepest key and 21 is
  // 404, while a target of thousands of letters is 414 for its length alone.
  struct Row {
    const char* Method;
    std::string Target;
    std::string Body;
    int Status;
  } rows[] = {
      {"GET", TileKeyPath("tq"), "", 200},
      {"HEAD", TileKeyPath("tq"), "", 200},
      {"GET", TileKeyPath("t" + std::string(20, 'r')), "", 200},
      {"GET", TileKeyPath("t" + std::string(21, 'r')), "", 404},
      {"GET", "/", "", 404},
      {"GET", "/kh", "", 404},
      {"GET", "/KH?n=404&v=9&t=tq", "", 404},
      {"GET", "/kh/?n=404&v=9&t=tq", "", 404},
      {"GET", "/kh?n=404&v=9", "", 404},
      {"GET", "/kh?v=9&t=tq", "", 404},
      {"GET", "/kh?n=404&t=tq", "", 404},
      {"GET", "/kh?n=405&v=9&t=tq", "", 404},
      {"GET", "/kh?n=404&v=09&t=tq", "", 404},
      {"GET", "/kh?n=404&n=405&v=9&t=tq", "", 404},
      {"GET", "/kh?n=404&v=9&t=tq&t=tr", "", 404},
      {"GET", TileKeyPath(""), "", 404},
      {"GET", TileKeyPath("q"), "", 404},
      {"GET", TileKeyPath("tqa"), "", 404},
      {"GET", TileKeyPath("TQ"), "", 404},
      {"GET", TileKeyPath("tq%00"), "", 404},
      {"GET", TileKeyPath("t" + std::string(9000, 'q')), "", 414},
      {"POST", TileKeyPath("tq"), "", 405},
      {"POST", TileKeyPath("tq"), "t=tq", 405},
      {"PUT", TileKeyPath("tq"), "abc", 405},
      {"DELETE", TileKeyPath("tq"), "", 405},
      {"OPTIONS", "*", "", 405},
      {"TRACE", TileKeyPath("tq"), "", 405},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Method) + " " + row.Target);
    // An answer to HEAD may announce a Content-Length with no body behind it, so the reader has to
    // be told not to wait for one.
    const bool head = std::string(row.Method) == "HEAD";
    const TRawAnswer answer =
        RawExchange(server_.Port(), MakeRequest(row.Method, row.Target, row.Body), head);
    EXPECT_EQ(answer.Status, row.Status) << answer.Head;
    if (row.Status == 404) {
      EXPECT_NE(answer.Head.find("Content-Type: text/plain"), std::string::npos) << answer.Head;
      EXPECT_FALSE(answer.Body.empty());
    }
    if (row.Status == 405) {
      EXPECT_NE(answer.Head.find("Allow: GET, HEAD"), std::string::npos) << answer.Head;
    }
    if (head) {
      EXPECT_TRUE(answer.Body.empty());
    }
  }
  // None of the refusals above may have left the server unable to answer.
  EXPECT_EQ(Fetch(server_.Port(), "tt").Status, 200);
}

TEST_F(TileServerHttp, RefusedRequestWithBodyLeavesTheConnectionUsable) {
  // The refused body must be read off the connection, or it would be taken
  // for the next requests. It is longer than one read of the server, so that
  // most of it is still in the socket when the refusal is written.
  std::string body;
  while (body.size() < 40000) body += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Both requests travel on one connection. The body is 1482 copies of a 27-byte request for "/",
  // which by itself is answered with 404; if any of it were taken for a request, the second answer
  // would not be the tile's 200.
  const auto answers = RawConversation(
      server_.Port(), {MakeRequest("POST", TileKeyPath("tq"), body), MakeRequest("GET", TileKeyPath("tq"))});
  EXPECT_EQ(answers[0].Status, 405);
  ASSERT_EQ(answers[1].Status, 200);
  EXPECT_EQ(DecodeJpegToRgb(answers[1].Body).Width, 256);
}

TEST_F(TileServerHttp, SurvivesMalformedRequests) {
  // Blank lines alone are allowed before a request line, so the server waits
  // for more after them: with short bounds it closes such a connection within
  // seconds instead of the test's reader giving up on it.
  TServerLimits limits;
  limits.IdleTimeout = std::chrono::seconds(2);
  limits.RequestTimeout = std::chrono::seconds(2);
  // Used here in place of the fixture's server_, which has the default limits.
  TServerUnderTest server(limits);
  // A fixed seed repeats the same requests on every run with the same standard library. Another
  // library may draw differently from the distributions, so the trace prints the request itself.
  std::mt19937 random(20261215);
  const std::string pieces[] = {"/kh",
                                "?",
                                "&",
                                "=",
                                "n",
                                "404",
                                "v",
                                "9",
                                "t",
                                "q",
                                "r",
                                "s",
                                "%",
                                "%0",
                                "%zz",
                                "%00",
                                "%0d%0a",
                                "[",
                                "]",
                                "#",
                                " ",
                                "\t",
                                "\x01",
                                "\xff",
                                "\xc3\xa9",
                                "//",
                                "..",
                                ";",
                                "+",
                                "tqrst",
                                std::string(300, 't')};
  // GET is listed three times so that a third of the picks, on average, get past the method check
  // and exercise the target parsing.
  const char* methods[] = {"GET", "GET", "GET", "HEAD", "POST", "get", "G\x01T", "", "BREW"};
  std::uniform_int_distribution<size_t> pickPiece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<size_t> pickMethod(0, std::size(methods) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int i = 0; i < 300; ++i) {
    // Every third target starts on the key route, which random pieces would seldom spell out. With
    // a length of 0 the others are empty.
    std::string target = i % 3 == 0 ? "/kh?" : "";
    for (int n = length(random); n > 0; --n) target += pieces[pickPiece(random)];
    const std::string method = methods[pickMethod(random)];
    std::string request;
    if (i % 10 == 9) {
      request = target + "\r\n\r\n";  // no method or version at all
    } else {
      // Every seventh request also carries its target as a body, which makes a GET or HEAD one the
      // server refuses with 400.
      request = MakeRequest(method, target, i % 7 == 0 ? target : "");
    }
    SCOPED_TRACE(request);
    const TRawAnswer answer = RawExchange(server.Port(), request, method == "HEAD");
    // A request line without a method or a version is not HTTP; the server
    // library closes such a connection without an answer.
    const bool notHttp = i % 10 == 9 || method.empty();
    // 200 is allowed, since the pieces can happen to form a good request. A server error fails,
    // and so does silence (-1) unless the request line was not HTTP.
    EXPECT_TRUE(answer.Status == 200 || answer.Status == 400 || answer.Status == 404 ||
                answer.Status == 405 || answer.Status == 414 || (notHttp && answer.Status == -1))
        << answer.Head;
  }
  EXPECT_EQ(Fetch(server.Port(), "tqq").Status, 200);
}

TEST_F(TileServerHttp, XyzRoutesServeTheKeyRoutesTiles) {
  struct Row {
    int32_t Z, X, Y;
  } rows[] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {3, 5, 2}, {10, 523, 376}, {20, (1 << 20) - 1, (1 << 20) - 1}};
  for (const Row& row : rows) {
    const std::string zxy = std::to_string(row.Z) + "/" + std::to_string(row.X) + "/" + std::to_string(row.Y);
    SCOPED_TRACE(zxy);
    // Each key letter after "t" joins one bit of X and one of Y, highest first. For 3/5/2, X is
    // 101 and Y is 010, which gives right-top, left-bottom, right-top: "trtr".
    const TFetched byKey = Fetch(server_.Port(), TileKey(row.Z, row.X, row.Y));
    const TFetched jpeg = FetchPath(server_.Port(), "/tiles/" + zxy + ".jpg");
    const TFetched png = FetchPath(server_.Port(), "/tiles/" + zxy + ".png");
    ASSERT_EQ(byKey.Status, 200);
    EXPECT_EQ(jpeg.Status, 200);
    EXPECT_EQ(jpeg.ContentType, "image/jpeg");
    EXPECT_EQ(jpeg.Body, byKey.Body);
    EXPECT_EQ(png.Status, 200);
    EXPECT_EQ(png.ContentType, "image/png");
    const TDecodedPng decoded = DecodePng(png.Body);
    EXPECT_EQ(decoded.ColourType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(decoded.BitDepth, 8);
    // PNG is lossless, so its pixels must equal the rendered ones exactly, with no margin as for
    // JPEG.
    const TRgbImage want = TTileRenderer(EarthImage(), 85).RenderPixels(row.Z, row.X, row.Y);
    ASSERT_EQ(decoded.Image.Width, 256);
    ASSERT_EQ(decoded.Image.Height, 256);
    EXPECT_TRUE(decoded.Image.Pixels == want.Pixels);
  }
}

// Held answers are the same answers, only later; other targets are not held.
// Stopping the server while answers are held ends them instead of hanging.
TEST(TileServerDelay, HoldsEveryTileAnswerBackWithoutChangingIt) {
  constexpr auto kDelay = std::chrono::milliseconds(150);
  TServerUnderTest plain;
  // Sized before the threads start, so nothing is reallocated under them. Each client writes only
  // to its own index, and the results are read after the join, so no lock is needed.
  std::vector<TFetched> delayed(8);
  std::vector<std::chrono::steady_clock::duration> took(delayed.size());
  const std::vector<std::string> paths = {TileKeyPath("t"),     "/tiles/3/5/2.jpg", "/tiles/10/523/376.png",
                                          TileKeyPath("tqsr"),  "/tiles/0/0/0.jpg", "/tiles/1/1/1.jpg",
                                          "/tiles/5/30/29.png", "/tiles/20/0/0.jpg"};
  // Declared outside the block because they must outlive the server: it is destroyed at the
  // closing brace while this request may still be held.
  std::thread late;
  TFetched lateAnswer;
  {
    TServerUnderTest server({}, kDelay);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < paths.size(); ++i)
      clients.emplace_back([&, i] {
        const auto start = std::chrono::steady_clock::now();
        delayed[i] = FetchPath(server.Port(), paths[i]);
        took[i] = std::chrono::steady_clock::now() - start;
      });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(FetchPath(server.Port(), "/nothing").Status, 404);

    // A request still held when the server stops is let go (answered whole
    // or dropped), and the destructor returns instead of waiting for it.
    const int port = server.Port();
    // The port is copied, as the thread may still be running when the server object is gone.
    late = std::thread([&lateAnswer, port] { lateAnswer = FetchPath(port, "/tiles/2/1/1.jpg"); });
    // 50 of the 150 ms: time for the request to reach the server, but short of when its answer is
    // due.
    std::this_thread::sleep_for(kDelay / 3);
  }
  // Must come before lateAnswer is read, since the thread writes it.
  late.join();
  // -1 means the request was dropped, which is allowed. An answer that did arrive must be whole.
  if (lateAnswer.Status != -1) {
    EXPECT_EQ(lateAnswer.Body, FetchPath(plain.Port(), "/tiles/2/1/1.jpg").Body);
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const TFetched want = FetchPath(plain.Port(), paths[i]);
    ASSERT_EQ(want.Status, 200);
    EXPECT_EQ(delayed[i].Status, 200);
    EXPECT_EQ(delayed[i].ContentType, want.ContentType);
    EXPECT_EQ(delayed[i].Body, want.Body);
    // Only a lower bound, as the time above it depends on how busy the machine is.
    EXPECT_GE(took[i], kDelay);
  }
}

// Tiles may say how long a client may keep them; nothing else does, and
// without the setting no answer says it.
TEST(TileServerMaxAge, TilesCarryTheirLifetimeWhenAsked) {
  TServerUnderTest plain;
  // No delay, and a lifetime of 3600 seconds.
  TServerUnderTest keeping({}, std::chrono::milliseconds(0), 3600);
  struct TCase {
    std::string Path;
    int Status;
    bool Kept;
  };
  const TCase cases[] = {
      {TileKeyPath("tq"), 200, true},    {"/tiles/3/5/2.jpg", 200, true}, {"/tiles/3/5/2.png", 200, true},
      {"/tiles/21/0/0.jpg", 404, false}, {"/nothing", 404, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    for (int port : {plain.Port(), keeping.Port()}) {
      httplib::Client client("127.0.0.1", port);
      auto res = client.Get(c.Path.c_str());
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.Status);
      const bool kept = c.Kept && port == keeping.Port();
      // httplib gives an empty string for a header that is absent, so comparing with "" checks
      // that no lifetime was sent.
      EXPECT_EQ(res->get_header_value("Cache-Control"), kept ? "max-age=3600" : "");
    }
  }
}

TEST_F(TileServerHttp, XyzRoutesRefuseTilesOutsideThePyramid) {
  // Depth 20 has columns and rows 0 to 1048575, so 1048576 is one past the end. 4294967299 is 2^32
  // + 3 and 4294967297 is 2^32 + 1: cut to 32 bits they would become 3 and 1 and name real tiles,
  // so numbers must be refused, not wrapped. The twenty nines do not fit in 64 bits either.
  const char* targets[] = {
      "/tiles/21/0/0.jpg",
      "/tiles/0/1/0.jpg",
      "/tiles/0/0/1.png",
      "/tiles/1/2/0.jpg",
      "/tiles/20/1048576/0.jpg",
      "/tiles/20/0/1048576.png",
      "/tiles/3/-1/0.jpg",
      "/tiles/3/1/+1.jpg",
      "/tiles/3/1/1.gif",
      "/tiles/3/1/1.jpg.jpg",
      "/tiles/3/1.jpg",
      "/tiles/3/1/1/1.jpg",
      "/tiles//1/1.jpg",
      "/tiles/3/1/.jpg",
      "/tiles/3/1/1jpg",
      "/tiles/4294967299/0/0.jpg",
      "/tiles/3/4294967297/0.png",
      "/tiles/99999999999999999999/0/0.jpg",
      "/tiles/3/1/1.JPG",
      "/Tiles/3/1/1.jpg",
      "/tiles/3/1/1.jpg/",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const TRawAnswer answer = RawExchange(server_.Port(), MakeRequest("GET", target));
    EXPECT_EQ(answer.Status, 404) << answer.Head;
    EXPECT_NE(answer.Head.find("Content-Type: text/plain"), std::string::npos) << answer.Head;
  }
  const TRawAnswer head = RawExchange(server_.Port(), MakeRequest("HEAD", "/tiles/2/3/1.png"), true);
  EXPECT_EQ(head.Status, 200);
  EXPECT_NE(head.Head.find("Content-Type: image/png"), std::string::npos) << head.Head;
  EXPECT_TRUE(head.Body.empty());
}

TEST_F(TileServerHttp, LogsOneLinePerRequest) {
  const TFetched tile = Fetch(server_.Port(), "ts");
  ASSERT_EQ(tile.Status, 200);
  ASSERT_EQ(Fetch(server_.Port(), "tz").Status, 404);
  // The logged size must be that of the body the client received. The question mark is escaped
  // because it is an operator in a regex.
  const std::regex tileLine("GET /kh\\?n=404&v=9&t=ts 200 " + std::to_string(tile.Body.size()) +
                            " B [0-9]+\\.[0-9]{2} ms\n");
  const std::regex missLine("GET /kh\\?n=404&v=9&t=tz 404 [0-9]+ B [0-9]+\\.[0-9]{2} ms\n");
  // Each line is written right after its answer has gone out, by the thread
  // that served it, so the two may come in either order and a little late.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  // Waits for two line ends, but at most 5 seconds, so a missing line fails the checks below
  // instead of hanging the test.
  while (lines(server_.Log()) < 2 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong extra line
  const std::string log = server_.Log();
  EXPECT_TRUE(std::regex_search(log, tileLine)) << log;
  EXPECT_TRUE(std::regex_search(log, missLine)) << log;
  // The searches above match anywhere in the text and would not notice extra lines; the count
  // does.
  EXPECT_EQ(lines(log), 2) << log;
}

}  // namespace
