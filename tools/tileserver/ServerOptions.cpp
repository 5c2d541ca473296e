/*
 * Turns the command line into a filled TServerOptions, or raises EUsageError with a message for
 * the user. ParseServerOptions walks the arguments once and hands values to small parsers, which
 * write their result only after the whole text has passed. Rules that join several flags wait
 * until the walk is over, so flags may come in any order. IsLoopbackHost then settles whether the
 * listen address needs --public. UsageText repeats the flags, ranges and defaults by hand, so a
 * change to one of them has to be made there too.
 */
#include "tools/tileserver/ServerOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <cstring>

#include "tools/tileserver/TileRoutes.h"

namespace tileserver {

using namespace satview;

namespace {

// A decimal number in [lo, hi] written with digits only.
bool ParseBoundedInt(const std::string& text, int lo, int hi, int& out) {
  // Six digits at most keep value within 999999, so the sum below cannot overflow an int. The
  // largest bound passed in this file, 604800, just fits; a seven-digit bound would need a higher
  // cap. Leading zeros count towards the six.
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The range is tested before out is touched, so a refused text leaves the caller's default in
  // place.
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

// "MIN,MAX": two finite decimal numbers, MIN below MAX.
bool ParseScale(const std::string& text, double& lo, double& hi) {
  if (text.empty() || text.size() > 64) return false;
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  auto number = [](const std::string& part, double& out) {
    // std::stod alone would also take leading blanks, hexadecimal, "inf" and "nan"; this character
    // filter keeps them out. It also refuses "1,2,3", since the first comma splits the text and
    // the second one stays in the right-hand part.
    if (part.empty() || part.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    size_t used = 0;
    // std::stod throws when no number can be formed, as for "+-", and when the result is out of
    // range, as for "1e999". Both become an ordinary refusal.
    try {
      out = std::stod(part, &used);
    } catch (const std::exception&) {
      return false;
    }
    // A number that ends early, such as "1-2", gets through the filter but uses only one of its
    // three characters, so it is refused here.
    return used == part.size() && std::isfinite(out);
  };
  double a = 0;
  double b = 0;
  // Equal ends are refused as well: "5,5" would leave a range of zero width to map values from.
  if (!number(text.substr(0, comma), a) || !number(text.substr(comma + 1), b) || !(a < b)) return false;
  lo = a;
  hi = b;
  return true;
}

// Splits at the last colon, because an IPv6 address holds colons of its own: "[::1]:8081" gives
// the host "::1" and port 8081. Host and Port are set together at the end, after both have passed.
void ParseListen(const std::string& text, TServerOptions& options) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) throw EUsageError("--listen wants ADDR:PORT, got \"" + text + "\"");
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // The brackets belong to the ADDR:PORT notation only; inet_pton in IsLoopbackHost does not
    // accept them.
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // Without brackets "::1:8081" is ambiguous, as the last group could be a port or part of the
    // address, so it is refused rather than guessed.
    throw EUsageError("--listen: write an IPv6 address in brackets, as in [::1]:8081");
  }
  // Tested after the brackets are gone, so that "[]:8081" is caught along with ":8081".
  if (host.empty()) throw EUsageError("--listen: the address is missing in \"" + text + "\"");
  int port = 0;
  if (!ParseBoundedInt(text.substr(colon + 1), 0, 65535, port))
    throw EUsageError("--listen: the port must be a number from 0 to 65535, got \"" + text + "\"");
  options.Host = host;
  options.Port = port;
}

}  // namespace

// Judges the text alone and looks up no names: a host name other than the exact "localhost" counts
// as not loopback, even if it would resolve to 127.0.0.1.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

TServerOptions ParseServerOptions(const std::vector<std::string>& args) {
  TServerOptions options;
  std::string sourceFlag;  // the flag that chose the source, if any
  // Records the source and refuses a second one, even when the same flag is repeated. The flag's
  // name is kept for the messages, here and in the --labels check below.
  auto chooseSource = [&](const std::string& flag, TSourceKind kind, const std::string& path) {
    if (!sourceFlag.empty())
      throw EUsageError(sourceFlag + " and " + flag +
                        " cannot go together: the server has one source of tiles");
    if (path.empty()) throw EUsageError(flag + " needs a file name");
    sourceFlag = flag;
    options.Source = kind;
    // The world picture has a field of its own with a default path, so SourcePath stays empty
    // unless one of the other three sources is chosen.
    if (kind == TSourceKind::WorldImage) {
      options.ImagePath = path;
    } else {
      options.SourcePath = path;
    }
  };
  // These remember that a flag was given, which its value cannot tell: "--resampling bilinear"
  // equals the default but is still refused without --raster.
  bool resamplingGiven = false;
  bool mbtilesTimeoutGiven = false;
  bool tileSizeGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Takes the next argument and steps i past it, so the loop does not read the value as a flag.
    // For "--quality 90" at i = 0 it returns args[1], and the loop goes on at 2. The reference
    // flag stays bound to the flag's own element, so messages still name it.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw EUsageError(flag + " needs a value");
      return args[++i];
    };
    if (flag == "--help" || flag == "-h") {
      // The walk goes on after this flag, so an unknown argument or a malformed value elsewhere on
      // the line still raises.
      options.Help = true;
    } else if (flag == "--version") {
      options.Version = true;
    } else if (flag == "--public") {
      options.Public = true;
    } else if (flag == "--log") {
      options.Log = true;
    } else if (flag == "--listen") {
      ParseListen(value(), options);
    } else if (flag == "--image") {
      chooseSource(flag, TSourceKind::WorldImage, value());
    } else if (flag == "--mbtiles") {
      chooseSource(flag, TSourceKind::Mbtiles, value());
    } else if (flag == "--tiles") {
      chooseSource(flag, TSourceKind::Folder, value());
    } else if (flag == "--raster") {
      chooseSource(flag, TSourceKind::Raster, value());
    } else if (flag == "--tms") {
      options.Tms = true;
    } else if (flag == "--labels") {
      options.Labels = true;
    } else if (flag == "--resampling") {
      const std::string& text = value();
      resamplingGiven = true;
      if (text == "nearest") {
        options.Resampling = TResampling::Nearest;
      } else if (text == "bilinear") {
        options.Resampling = TResampling::Bilinear;
      } else if (text == "cubic") {
        options.Resampling = TResampling::Cubic;
      } else {
        throw EUsageError("--resampling must be nearest, bilinear or cubic, got \"" + text + "\"");
      }
    } else if (flag == "--quality") {
      // The value is kept in a reference because each call of value() consumes an argument; a
      // second call for the message would take the next one. The other numeric flags follow the
      // same pattern.
      const std::string& text = value();
      // The parser writes straight into the option, which keeps its default unless the text
      // passes. When a flag is repeated, the last value wins.
      if (!ParseBoundedInt(text, 1, 100, options.Quality))
        throw EUsageError("--quality must be a number from 1 to 100, got \"" + text + "\"");
    } else if (flag == "--delay-ms") {
      const std::string& text = value();
      if (!ParseBoundedInt(text, 0, 60000, options.DelayMs))
        throw EUsageError("--delay-ms must be a number from 0 to 60000, got \"" + text + "\"");
    } else if (flag == "--max-age") {
      const std::string& text = value();
      if (!ParseBoundedInt(text, 0, 604800, options.MaxAgeSeconds))
        throw EUsageError("--max-age must be a number of seconds from 0 to 604800, got \"" + text + "\"");
    } else if (flag == "--max-per-address") {
      const std::string& text = value();
      if (!ParseBoundedInt(text, 0, 100000, options.MaxPerAddress))
        throw EUsageError("--max-per-address must be a number from 0 (no limit) to 100000, got \"" + text +
                          "\"");
    } else if (flag == "--cache-mb") {
      const std::string& text = value();
      if (!ParseBoundedInt(text, 0, 65536, options.CacheMb))
        throw EUsageError("--cache-mb must be a number of MiB from 0 to 65536, got \"" + text + "\"");
    } else if (flag == "--mbtiles-timeout-ms") {
      const std::string& text = value();
      mbtilesTimeoutGiven = true;
      if (!ParseBoundedInt(text, 1, 600000, options.MbtilesTimeoutMs))
        throw EUsageError("--mbtiles-timeout-ms must be a number from 1 to 600000, got \"" + text + "\"");
    } else if (flag == "--tile-size") {
      const std::string& text = value();
      tileSizeGiven = true;
      // Compared as text, so "0256" is refused too, and the choice below has only two cases left.
      if (text != "256" && text != "512")
        throw EUsageError("--tile-size must be 256 or 512, got \"" + text + "\"");
      options.TileSize = text == "256" ? 256 : 512;
    } else if (flag == "--scale") {
      const std::string& text = value();
      // Kept in the options rather than in a local, since ScaleMin and ScaleMax are both 0 by
      // default and cannot show by themselves whether a range was given.
      options.ScaleGiven = true;
      if (!ParseScale(text, options.ScaleMin, options.ScaleMax))
        throw EUsageError("--scale wants MIN,MAX, two numbers with MIN below MAX, got \"" + text + "\"");
    } else if (flag == "--tls-cert") {
      options.TlsCertFile = value();
      // An empty name has to be refused here, because the pair check after the loop reads an empty
      // string as "not given".
      if (options.TlsCertFile.empty()) throw EUsageError("--tls-cert needs a file name");
    } else if (flag == "--tls-key") {
      options.TlsKeyFile = value();
      if (options.TlsKeyFile.empty()) throw EUsageError("--tls-key needs a file name");
    } else {
      throw EUsageError("unknown argument \"" + flag + "\" (try --help)");
    }
  }
  // --help and --version answer at once, whatever else the line holds.
  const bool asking = options.Help || options.Version;
  // The two empty() results differ exactly when one file is named without the other; both or
  // neither passes.
  if (!asking && options.TlsCertFile.empty() != options.TlsKeyFile.empty())
    throw EUsageError("--tls-cert and --tls-key go together: give both to serve HTTPS");
  // From here on each check ties a flag to the source it shapes. They need the final Source, which
  // may be chosen later on the line: "--tms --tiles DIR" is as good as "--tiles DIR --tms".
  if (!asking && options.Tms && options.Source != TSourceKind::Folder)
    throw EUsageError("--tms tells how the rows of a --tiles folder are counted; give it with --tiles");
  if (!asking && resamplingGiven && options.Source != TSourceKind::Raster)
    throw EUsageError("--resampling tells how a --raster is warped; give it with --raster");
  if (!asking && options.ScaleGiven && options.Source != TSourceKind::Raster)
    throw EUsageError("--scale tells how the values of a --raster become colours; give it with --raster");
  if (!asking && mbtilesTimeoutGiven && options.Source != TSourceKind::Mbtiles)
    throw EUsageError("--mbtiles-timeout-ms bounds the reads of an --mbtiles file; give it with --mbtiles");
  if (!asking && tileSizeGiven && options.Source != TSourceKind::Mbtiles &&
      options.Source != TSourceKind::Folder)
    throw EUsageError("--tile-size tells the size of stored tiles; give it with --mbtiles or --tiles");
  // sourceFlag cannot be empty in this message: Source leaves WorldImage only through
  // chooseSource, which sets both.
  if (!asking && options.Labels && options.Source != TSourceKind::WorldImage)
    throw EUsageError("--labels marks tiles of the world picture only; it cannot go with " + sourceFlag);
  if (!asking && !options.Public && !IsLoopbackHost(options.Host))
    throw EUsageError("refusing to listen on " + options.Host +
                      ", which is not a loopback address; add --public to serve other machines");
  return options;
}

std::string UsageText() {
  // The first literal is wrapped in std::string so that each + joins strings; two bare character
  // pointers, such as a literal and kDefaultWorldImage, cannot be added.
  return std::string(
             "Usage: satview-tileserver [--listen ADDR:PORT] [--public]\n"
             "                          [--image FILE [--labels] | --mbtiles FILE | --tiles DIR [--tms]\n"
             "                           | --raster FILE [--resampling nearest|bilinear|cubic]]\n"
             "                          [--quality N] [--tls-cert FILE --tls-key FILE] [--delay-ms N]\n"
             "                          [--max-age S] [--max-per-address N] [--cache-mb N]\n"
             "                          [--mbtiles-timeout-ms N] [--tile-size 256|512]\n"
             "                          [--scale MIN,MAX] [--log]\n"
             "                          [--help] [--version]\n"
             "Serves 256 x 256 satellite tiles, by default drawn from an equirectangular world\n"
             "picture, on these routes:\n") +
         RoutesHelp() +
         "Options:\n"
         "  --listen ADDR:PORT  address to listen on (default 127.0.0.1:8081; port 0\n"
         "                      picks a free port; IPv6 as [::1]:PORT)\n"
         "  --public            allow a listen address other than loopback\n"
         "  --image FILE        world picture, a 2:1 JPEG (default " +
         kDefaultWorldImage +
         ")\n"
         "  --labels            draw a border and the key on world picture tiles deeper\n"
         "                      than the picture's detail (default: smooth enlargements)\n"
         "  --mbtiles FILE      serve the tiles of an MBTiles file (read-only)\n"
         "  --tiles DIR         serve a folder of tiles DIR/{z}/{x}/{y}.png or .jpg\n"
         "  --tms               the folder's rows are counted from the south (gdal2tiles)\n"
         "  --raster FILE       serve any raster GDAL reads, in any projection, warped to\n"
         "                      Web Mercator tiles; tiles outside it are 404, the part of\n"
         "                      a tile outside it white\n"
         "  --resampling R      how --raster is warped: nearest, bilinear (default) or cubic\n"
         "  --scale MIN,MAX     map the values of a --raster whose bands are not 8-bit from\n"
         "                      MIN..MAX to 0..255 (default: the raster's own minimum and\n"
         "                      maximum); 8-bit bands are used as they are\n"
         "  --mbtiles-timeout-ms N  cut off any read of the --mbtiles file that takes\n"
         "                      longer, answering 503 (default 2000)\n"
         "  --tile-size N       the side of the --mbtiles or --tiles tiles, 256 (default) or\n"
         "                      512: stored tiles are served at that size\n"
         "  --quality N         JPEG quality of drawn or converted tiles, 1..100 (default 85)\n"
         "  --tls-cert FILE     serve HTTPS with this PEM certificate (chain)...\n"
         "  --tls-key FILE      ...and this PEM private key\n"
         "  --delay-ms N        hold every tile answer back N milliseconds, as a distant\n"
         "                      server would (default 0)\n"
         "  --max-age S         let clients keep each tile S seconds (Cache-Control);\n"
         "                      default: no such header\n"
         "  --max-per-address N connections one client address may hold (default 32;\n"
         "                      0: no limit of its own, e.g. behind a proxy on loopback)\n"
         "  --cache-mb N        MiB of encoded tiles kept in memory (default 256; 0: none)\n"
         "  --log               print one line per request\n"
         "  --help              show this text\n"
         "  --version           print the version\n";
}

}  // namespace tileserver
