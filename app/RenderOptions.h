#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/FillPlan.h"
#include "render/ProjectedSampler.h"
#include "tiles/TileGeometry.h"

namespace satview {

// Tiles a render at a chosen --zoom may take unless --max-tiles allows more.
inline constexpr int64_t kDefaultMaxTiles = 10000;

// The options of "satview render", parsed apart from running it.
struct TRenderOptions {
  std::optional<TGeoRect> Area;  // from --preset N or --area W,S,E,N
  int Width = 521;               // the paint box's size at the stored layout: what a button press fills
  int Height = 473;
  bool SizeGiven = false;  // --size was given, rather than the default space
  std::string Output;      // .tif or .tiff: a GeoTIFF; .png: a PNG (any case)
  bool WorldFile = false;  // --world-file: FILE.pgw and FILE.prj beside a PNG
  int BandRows = 0;        // --band-rows N: rows filled at a time; 0 = as many as fit in 64 MB
  bool Fast = false;       // --fast: 8 connections, no pause, cache on, where no setting says otherwise
  bool Offline = false;    // --offline: draw only cached tiles
  // --resampling: sample every pixel through the projection. A GeoTIFF or a
  // world file is sampled so even without it (nearest).
  std::optional<satview::TResampling> Resampling;
  std::optional<int> Zoom;              // --zoom Z: the tiles' zoom, 0 = the whole world in one tile
  int64_t MaxTiles = kDefaultMaxTiles;  // --max-tiles N: the most tiles a render asks for
  bool DryRun = false;                  // --dry-run: say what the render would fetch, fetch nothing
  bool Help = false;                    // --help or -h: print RenderUsage() and nothing else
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

// Whether Output names a picture satview writes: .png, .tif or .tiff, any case.
bool OutputIsWritable(const std::string& Output);

// Whether the picture is sampled through the projection rather than painted
// tile by tile: a file that says where it lies must be true to it.
bool SamplesThroughProjection(const TRenderOptions& Options);

// What the options ask of the fill (Area set).
TPlanRequest PlanRequestOf(const TRenderOptions& Options);

// The usage text, several lines, each ending in a newline.
const char* RenderUsage();

}  // namespace satview
