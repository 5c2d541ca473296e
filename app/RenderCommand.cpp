#include "app/RenderCommand.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UnitGMaps/TileDownload.h"
#include "app/InterruptHandlers.h"
#include "app/ProgressLine.h"
#include "app/RenderOptions.h"
#include "base/Errors.h"
#include "base/Text.h"
#include "cache/TileCache.h"
#include "fetch/stack/ServiceSource.h"
#include "fetch/stack/TileStack.h"
#include "picture/AtomicFile.h"
#include "picture/GeoReference.h"
#include "picture/GeoTiffWriter.h"
#include "picture/PngWriter.h"
#include "picture/WorldFile.h"
#include "platform/Graphics.h"
#include "render/BandedFill.h"
#include "render/FillPlan.h"
#include "render/MissingTiles.h"
#include "settings/Settings.h"
#include "tiles/TileAddress.h"

namespace satview {

namespace {

// Every file the export will write is checked before the first tile is
// asked for: a folder, a device or an unwritable place fails now, not after
// the whole fill.
void CheckOutputs(const TRenderOptions& options) {
  CheckReplaceable(options.Output);
  if (options.WorldFile) {
    CheckReplaceable(WorldFilePath(options.Output));
    CheckReplaceable(ProjectionFilePath(options.Output));
  }
}

// SIGINT and SIGTERM during an export: the temporary files go, and the
// status is the shell's for the signal (130, 143).
extern "C" void OnExportSignal(int signal) {
  RemoveTemporaryFiles();
  _exit(128 + signal);
}

// The picture's writer, chosen by the output's name. Its file is created
// beside the output at once and replaces it only on Finish.
// Copyright is the source's attribution: the Attribution setting, else what a
// service's document says.
std::unique_ptr<TPictureWriter> OpenOutput(const TRenderOptions& options, const TFillPlan& plan,
                                           const std::string& copyright) {
  TPictureOptions extras;
  extras.Copyright = copyright;
  // A picture that a GIS places is told where no imagery is: its alpha is
  // the fill's coverage. The plain PNG keeps its white.
  extras.Alpha = OutputIsTiff(options.Output) || options.WorldFile;
  if (OutputIsTiff(options.Output)) {
    return std::make_unique<TGeoTiffWriter>(options.Output, plan.Size.Width, plan.Size.Height,
                                            GeoReferenceOf(plan.Mapping), extras);
  }
  std::optional<TGeoReference> world;
  if (options.WorldFile) world = GeoReferenceOf(plan.Mapping);
  // --fast asks for speed over size: the same pixels, a larger file.
  return std::make_unique<TPngWriter>(options.Output, plan.Size.Width, plan.Size.Height, world,
                                      options.Fast ? TPngCompression::Fast : TPngCompression::Default,
                                      extras);
}

// Whether a file (or a link) is at path now.
bool OutputExists(const std::string& path) {
  if (path == TAtomicFile::kStandardOutput) return false;
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found &&
         !error;
}

// Fills the picture band by band into writer (none for a picture without
// pixels, whose tiles are still requested) and returns the last progress.
TFillProgress FillInto(TPictureWriter* writer, const satview::TRenderPlan& render,
                       const TFillContext& context) {
  const TFillPlan& plan = render.Fill;
  TFillProgress last;
  TFillContext observed = context;
  TProgressLine progress;
  observed.Observer = [&](const TFillProgress& p) {
    last = p;
    // Tiles requested of the total, tiles drawn, and the time left at the pace so far.
    std::string text = "tiles " + std::to_string(p.Requested) + " of " + std::to_string(p.Total) + ", " +
                       std::to_string(p.Drawn) + " drawn";
    if (const std::string left = progress.TimeLeft(p.Requested, p.Total); !left.empty())
      text += ", " + left + " left";
    progress.Show(std::move(text));
    if (context.Observer) context.Observer(p);
  };
  const int rows = satview::BandRowsOf(render);
  // A fill into one picture tells which rows are final: those are written
  // while it waits out its pauses, and the end writes only what is left.
  const TBitmap* picture = nullptr;
  int32_t finalRows = 0;
  if (writer) {
    observed.RowsFinal = [&](const TBitmap& filled, int32_t rows) {
      picture = &filled;
      finalRows = rows;
    };
    observed.WhilePausing = [&] {
      if (picture == nullptr || writer->RowsWritten() >= finalRows) return false;
      writer->WriteRows(picture->ScanLine(writer->RowsWritten()), 1);
      return true;
    };
  }
  const TBandSink sink = [&](const TBitmap& band, int32_t top) {
    if (!writer) return;
    const int written = writer->RowsWritten() - top;
    if (written < band.Height()) writer->WriteRows(band.ScanLine(written), band.Height() - written);
  };
  const satview::TCoveredBandSink covered = [&](const TBitmap& band, const uint8_t* coverage, int32_t top) {
    if (!writer) return;
    const int written = writer->RowsWritten() - top;
    if (written < band.Height())
      writer->WriteRows(band.ScanLine(written), coverage + static_cast<size_t>(written) * band.Width(),
                        band.Height() - written);
  };
  if (render.Projected) {
    // A picture without pixels has no georeference; it asks for no tiles.
    if (plan.Size.Width > 0 && plan.Size.Height > 0)
      satview::FillProjectedWithCoverage(satview::ProjectedPictureOf(render), rows, observed, covered);
  } else {
    PaintTilesInBands(plan.Size.Width, plan.Size.Height, plan.Range, render.Area, plan.Level, rows, observed,
                      sink);
  }
  return last;
}

// One line per reason: "satview: 6 of 6 tiles missing: REASON".
void PrintMissing(const satview::TMissingTiles& missing, int requested) {
  for (const std::string& line : missing.Lines(requested)) std::cerr << "satview: " << line << "\n";
}

// Where the fill stands, so that an error that ends it can name its tile.
struct TFillState {
  std::vector<TTileId> Order;  // the tiles in the order the fill asks for them
  TFillProgress Last;
  bool Filling = false;  // between the fill's first report and its end
};

// The tile being fetched or drawn when the fill ended in an error: the one
// after the last tile reported as requested.
std::optional<TTileId> FailedTile(const TFillState& state) {
  if (!state.Filling || static_cast<size_t>(state.Last.Requested) >= state.Order.size()) return std::nullopt;
  return state.Order[static_cast<size_t>(state.Last.Requested)];
}

// Follows an error that ended the fill with the tile it came from. The URL
// holds no credentials: neither TileUrl nor TileServerHost may carry any.
void PrintFailedTile(const TFillState& state) {
  const std::optional<TTileId> tile = FailedTile(state);
  if (!tile) return;
  std::string url;
  try {
    url = TileUrlForm(GetSettings())(*tile);
  } catch (const std::exception&) {
    return;
  }
  std::cerr << "satview: in tile " << TileKey(*tile) << " from " << url << "\n";
}

// "cache off", or how many of the plan's tiles the cache holds fresh, by the
// render's own rule (CacheDays for answers that stated no life). A cache file
// that does not exist yet holds none and is not made; one that does is only
// read.
std::string CacheShare(const satview::TRenderPlan& plan, const TFillSettings& fill,
                       const TSettings& settings) {
  if (fill.CacheFolder.empty()) return "cache off";
  const std::string source = CacheSourceKeyOf(settings);
  int64_t fresh = 0;
  if (std::filesystem::exists(std::filesystem::path(fill.CacheFolder) / TTileCache::CacheFileName(source))) {
    TTileCache cache(fill.CacheFolder, source, static_cast<uint64_t>(fill.CacheMaxMB) << 20,
                     std::chrono::system_clock::now, OpeningFor(TCacheAccess::ReadOnly));
    const TCacheTime now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::chrono::seconds defaultLife = std::chrono::days(fill.CacheDays);
    for (const TTileId& tile : satview::PlannedTiles(plan))
      if (const std::optional<TCachedTile> cached = cache.Get(tile);
          cached && cached->Fresh(now, defaultLife))
        ++fresh;
  }
  return std::to_string(fresh) + " of them fresh in the cache";
}

// Not a single tile drawn is a failure of the render, though the picture is written.
constexpr int kExitNoTileDrawn = 3;

// What fetching that many tiles roughly costs, for a user deciding whether to
// allow it: a satellite tile is a JPEG of some 20 kB, and a request takes
// about 30 ms of a nearby service's time on top of the pause.
std::string FetchEstimate(int64_t tiles, const satview::TFillSettings& fill) {
  constexpr double kBytesPerTile = 20e3;
  constexpr double kSecondsPerRequest = 0.030;
  const double seconds = static_cast<double>(tiles) * (kSecondsPerRequest + fill.PauseMs / 1000.0) /
                         std::max(fill.Connections, 1);
  const double megabytes = static_cast<double>(tiles) * kBytesPerTile / 1e6;
  char text[96];
  std::snprintf(text, sizeof text, "about %.0f MB and %.0f minutes at this pace", megabytes,
                std::ceil(seconds / 60));
  return text;
}

}  // namespace

TRenderResult RenderToFile(const TRenderOptions& options, const TFillContext& context) {
  CheckOutputs(options);
  TRenderResult result;
  std::shared_ptr<satview::TTileStack> run;
  if (context.Stack == nullptr) run = satview::RunStack();
  const satview::TTileSourceInfo& source = context.Stack != nullptr ? context.Stack->Info() : run->Info();
  const satview::TRenderPlan plan = satview::PlanRender(PlanRequestOf(options), source);
  result.Plan = plan.Fill;
  const bool empty = result.Plan.Size.Width < 1 || result.Plan.Size.Height < 1;
  std::unique_ptr<TPictureWriter> writer;
  if (!empty) writer = OpenOutput(options, result.Plan, source.Attribution);
  result.Progress = FillInto(writer.get(), plan, context);
  if (empty) throw Exception("the picture has no pixels: --size is too small for the area's shape");
  // A picture of nothing replaces no picture: the writer goes unfinished,
  // and its temporary file with it.
  if (result.Progress.Drawn == 0 && OutputExists(options.Output)) {
    result.KeptExisting = true;
    return result;
  }
  writer->Finish();
  return result;
}

std::string RenderSummary(const TRenderResult& result) {
  // The zoom beside the level: map users count that way, from 0 for the
  // whole world, as --zoom and the dry run do.
  return "level " + std::to_string(result.Progress.Level) + " (zoom " +
         std::to_string(DepthOfLevel(result.Progress.Level)) + "), " +
         std::to_string(result.Plan.Size.Width) + "x" + std::to_string(result.Plan.Size.Height) +
         " pixels, " + std::to_string(result.Progress.Requested) + " tiles requested, " +
         std::to_string(result.Progress.Drawn) + " drawn";
}

std::string RenderViewToFile(const TGeoRect& area, int width, int height, const std::string& output,
                             const TFillContext& context) {
  TRenderOptions options;
  options.Area = area;
  options.Width = width;
  options.Height = height;
  options.SizeGiven = true;
  options.Output = output;
  if (!OutputIsWritable(options.Output))
    throw Exception("the export needs a file name ending in .png, .tif or .tiff, got '" + options.Output +
                    "'");
  const satview::TRenderPlan plan = satview::PlanRender(PlanRequestOf(options));
  if (plan.Tiles > options.MaxTiles)
    throw Exception("the picture needs " + std::to_string(plan.Tiles) + " tiles, more than the " +
                    std::to_string(options.MaxTiles) + " allowed");
  return RenderSummary(RenderToFile(options, context));
}

int RunRenderCommand(const std::vector<std::string>& args) {
  TRenderOptions options;
  try {
    options = ParseRenderOptions(args);
  } catch (const ERenderUsage& e) {
    std::cerr << "satview render: " << e.what() << "\nsee satview render --help\n";
    return 2;
  }
  if (options.Help) {
    std::cout << RenderUsage();
    return 0;
  }

  // The run's settings, read once for the whole render.
  TSettings settings;
  satview::TFillSettings fill;
  try {
    settings = GetSettings();
    RequireTileServer(settings);
    fill = satview::ResolveFillSettings(settings, {options.Fast, options.Offline}, ProcessEnvironment);
  } catch (const ESettingsError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\nsee satview --help\n";
    return 2;
  }
  // A local file that cannot be used is refused before anything is fetched
  // or written, like a bad setting.
  try {
    satview::CheckLocalSource(settings);
  } catch (const satview::ELocalSourceError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    return 2;
  }
  // So is a service's document, read once here for the whole render. A dry
  // run makes no file of the cache, the document's copy neither.
  try {
    satview::TFillSettings documentFill = fill;
    if (options.DryRun && !fill.Offline) documentFill.CacheFolder.clear();
    satview::PrepareServiceSource(settings, documentFill);
  } catch (const ESettingsError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    return 2;
  }

  satview::TRenderPlan plan;
  try {
    plan = satview::PlanRender(PlanRequestOf(options), satview::TileSourceInfoOf(settings));
  } catch (const satview::EPlanTooLarge& e) {
    std::cerr << "satview render: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    return 1;
  }
  if (plan.Tiles > options.MaxTiles) {
    if (options.Zoom)
      std::cerr << "satview render: --zoom " << *options.Zoom << " needs " << plan.Tiles
                << " tiles, more than the " << options.MaxTiles
                << " allowed; give --max-tiles N to allow more\n";
    else
      std::cerr << "satview render: the picture needs " << plan.Tiles << " tiles ("
                << FetchEstimate(plan.Tiles, fill) << "), more than the " << options.MaxTiles
                << " allowed; give --max-tiles N to allow more\n";
    return 2;
  }
  if (options.DryRun) {
    try {
      std::cout << satview::DescribePlan(plan) << ", " << CacheShare(plan, fill, settings) << std::endl;
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "satview: " << ErrorText(e.what()) << "\n";
      return 1;
    }
  }
  if (options.Zoom)
    std::cout << "zoom " << *options.Zoom << ": " << plan.Tiles << " tiles to fetch" << std::endl;

  TFillState state;
  // With the picture on standard output, the summary goes with the messages.
  std::ostream& summary = options.Output == TAtomicFile::kStandardOutput ? std::cerr : std::cout;
  TInterruptHandlers signals(OnExportSignal);
  try {
    satview::TMissingTiles missing;
    TRenderResult result;
    std::string cacheTrouble;
    std::vector<std::string> fallback;
    std::string attribution;
    {
      // The stack's workers, if any, are joined before the summary.
      satview::TTileStack stack(settings, fill);
      TFillContext context;
      context.Stack = &stack;
      context.Observer = [&](const TFillProgress& p) {
        if (!state.Filling) state.Order = satview::PlannedTiles(plan);
        state.Last = p;
        state.Filling = true;
      };
      // Every tile's event says why it is missing, offline misses included.
      context.TileDone = [&](const satview::TTileEvent& event) {
        if (event.Failure) missing.Add(*event.Failure);
      };
      result = RenderToFile(options, context);
      state.Filling = false;
      cacheTrouble = stack.CacheTrouble();
      fallback = stack.FallbackLines();
      attribution = stack.Info().Attribution;
    }
    const TFillProgress& last = result.Progress;
    summary << RenderSummary(result) << std::endl;
    // A map made from a source's tiles says whose they are, where the source asks it.
    if (!attribution.empty()) summary << "imagery: " << attribution << std::endl;
    for (const std::string& line : fallback) std::cerr << "satview: " << line << "\n";
    PrintMissing(missing, last.Requested);
    // Offline nothing is stored anyway: what the fill went without is the cache.
    if (!cacheTrouble.empty())
      std::cerr << "satview: "
                << ErrorText(cacheTrouble + (fill.Offline ? "; the fill went on without the cache"
                                                          : "; the fill went on without storing tiles"))
                << "\n";
    if (result.KeptExisting)
      std::cerr << "satview: "
                << ErrorText("no tile arrived, so " + QuoteForMessage(options.Output) + " was left as it was")
                << "\n";
    return last.Drawn == 0 ? kExitNoTileDrawn : 0;
  } catch (const satview::ELocalSourceError& e) {
    // The file went away or changed since the check above.
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    PrintFailedTile(state);
    return 1;
  }
}

}  // namespace satview
