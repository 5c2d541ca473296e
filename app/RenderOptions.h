#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tiles/TileGeometry.h"

namespace satview {

// The options of "satview render", parsed apart from running it.
struct TRenderOptions {
  std::optional<TGeoRect> Area;  // from --preset N or --area W,S,E,N
  int Width = 521;               // the paint box's size at the stored layout: what a button press fills
  int Height = 473;
  std::string Output;            // .tif or .tiff: a GeoTIFF; any other name: a PNG
  bool WorldFile = false;        // --world-file: FILE.pgw and FILE.prj beside a PNG
  int BandRows = 0;              // --band-rows N: rows filled at a time; 0 = as many as fit in 64 MB
  bool Fast = false;             // --fast: 8 connections, no pause, cache on, where no setting says otherwise
  bool Offline = false;          // --offline: draw only cached tiles
  bool Help = false;  // --help or -h: print RenderUsage() and nothing else
};

// A bad command line; what() is one line for the user, followed by RenderUsage().
class ERenderUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// args are the arguments after "render" (settings flags already taken out).
// An option with a value takes --name VALUE or --name=VALUE; --fast and
// --offline take none. Raises ERenderUsage.
TRenderOptions ParseRenderOptions(const std::vector<std::string>& args);

// Whether Output names a TIFF (by its extension, any case).
bool OutputIsTiff(const std::string& Output);

// The usage text, several lines, each ending in a newline.
const char* RenderUsage();

}  // namespace satview
