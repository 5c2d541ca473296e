#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/tileserver/RasterSource.h"

namespace tileserver {

// The world picture used when none is given.
inline constexpr const char* kDefaultWorldImage = "/usr/share/xplanet/images/earth.jpg";

// Where the tiles come from.
enum class TSourceKind { WorldImage, Mbtiles, Folder, Raster };

struct TServerOptions {
  std::string Host = "127.0.0.1";
  int Port = 8081;
  TSourceKind Source = TSourceKind::WorldImage;
  std::string ImagePath = kDefaultWorldImage;
  // The MBTiles file, tile folder or raster of the other sources.
  std::string SourcePath;
  bool Tms = false;  // the folder's rows are counted from the south
  TResampling Resampling = TResampling::Bilinear;
  bool Labels = false;  // border and key on enlarged world picture tiles
  int Quality = 85;
  bool Public = false;
  bool Log = false;
  int DelayMs = 0;        // every tile answer held back this long (benchmarks)
  int MaxAgeSeconds = 0;  // > 0: tiles say Cache-Control: max-age=N
  bool Help = false;
  bool Version = false;
  // Connections one client address may hold; 0: no limit of its own (a proxy
  // in front on loopback reaches the server from one address).
  int MaxPerAddress = 32;
  // Bytes of encoded tiles the server keeps in memory.
  int CacheMb = 256;
  // Longest one read of an MBTiles file may take before it is cut off.
  int MbtilesTimeoutMs = 2000;
  // The side of the tiles of an --mbtiles file or a --tiles folder, which
  // they are served at: 256, or 512 for a source of 512-pixel tiles.
  int TileSize = 256;
  // --raster: the source values mapped to 0 and 255 in bands that are not
  // 8-bit; unset (ScaleGiven false): the raster's own minimum and maximum.
  bool ScaleGiven = false;
  double ScaleMin = 0;
  double ScaleMax = 0;
  // PEM files of the certificate (chain) and private key; both or neither.
  std::string TlsCertFile;
  std::string TlsKeyFile;
};

// A command line that cannot be used; what() is the message for the user.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Raises EUsageError for unknown
// flags, missing or malformed values, for a non-loopback listen address
// without --public, for only one of --tls-cert and --tls-key, for more than
// one source (--image, --mbtiles, --tiles, --raster), and for --tms,
// --resampling, --labels, --scale or --mbtiles-timeout-ms without the source
// they shape.
TServerOptions ParseServerOptions(const std::vector<std::string>& args);

// True for "localhost", 127.0.0.0/8, ::1 and IPv4-mapped 127.x addresses.
bool IsLoopbackHost(const std::string& host);

std::string UsageText();

}  // namespace tileserver
