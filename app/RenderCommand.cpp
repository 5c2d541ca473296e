#include "app/RenderCommand.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UnitGMaps/BandedFill.h"
#include "UnitGMaps/TileStack.h"
#include "UnitGMaps/Settings.h"
#include "tiles/TileAddress.h"
#include "UnitGMaps/TileDownload.h"
#include "app/RenderOptions.h"
#include "picture/GeoReference.h"
#include "picture/GeoTiffWriter.h"
#include "picture/PngWriter.h"
#include "base/Errors.h"
#include "platform/Graphics.h"

namespace satview {

namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

void CheckOutputDirectory(const std::string& output) {
  std::filesystem::path dir = std::filesystem::path(output).parent_path();
  if (dir.empty()) dir = ".";
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    throw Exception(SystemError("cannot write into", dir.string()));
  }
}

// One line on a terminal, rewritten after every tile: tiles requested of the
// total, tiles drawn, and the time left at the pace so far. Cleared at the end
// so that only the summary stays.
class TProgressLine {
 public:
  TProgressLine() : shown_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}
  ~TProgressLine() { Finish(); }

  void Show(const TFillProgress& p) {
    if (!shown_) return;
    std::string text = "tiles " + std::to_string(p.Requested) + " of " + std::to_string(p.Total) + ", " +
                       std::to_string(p.Drawn) + " drawn";
    if (p.Requested > 0 && p.Requested < p.Total) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
      text += ", " + TimeLeft(elapsed / p.Requested * (p.Total - p.Requested)) + " left";
    }
    // Padding overwrites what a longer earlier line left.
    const size_t length = text.size();
    if (text.size() < width_) text.append(width_ - text.size(), ' ');
    width_ = length;
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  void Finish() {
    if (dirty_) std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stderr);
    dirty_ = false;
  }

 private:
  static std::string TimeLeft(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
      std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    } else if (s >= 60) {
      std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
      std::snprintf(text, sizeof text, "%lds", s);
    }
    return text;
  }

  bool shown_;
  std::chrono::steady_clock::time_point start_;
  bool dirty_ = false;
  size_t width_ = 0;
};

// The picture's writer, chosen by the output's name. Its file is created
// beside the output at once and replaces it only on Finish.
std::unique_ptr<TPictureWriter> OpenOutput(const TRenderOptions& options, const TFillPlan& plan) {
  if (OutputIsTiff(options.Output)) {
    return std::make_unique<TGeoTiffWriter>(options.Output, plan.Size.Width, plan.Size.Height,
                                            GeoReferenceOf(plan.Mapping));
  }
  std::optional<TGeoReference> world;
  if (options.WorldFile) world = GeoReferenceOf(plan.Mapping);
  return std::make_unique<TPngWriter>(options.Output, plan.Size.Width, plan.Size.Height, world);
}

// Fills the picture band by band into writer (none for a picture without
// pixels, whose tiles are still requested) and returns the last progress.
TFillProgress FillInto(TPictureWriter* writer, const TFillPlan& plan, const TGeoRect& area, int bandRows,
                       const TFillContext& context) {
  TFillProgress last;
  TFillContext observed = context;
  TProgressLine progress;
  observed.Observer = [&](const TFillProgress& p) {
    last = p;
    progress.Show(p);
    if (context.Observer) context.Observer(p);
  };
  const int rows = bandRows > 0 ? bandRows : DefaultBandRows(plan.Size.Width, plan.Size.Height);
  PaintTilesInBands(plan.Size.Width, plan.Size.Height, plan.Range, area, plan.Level, rows, observed,
                    [&](const TBitmap& band, int32_t) {
                      if (writer) writer->WriteRows(band);
                    });
  return last;
}

// The reasons of the missing tiles, each with how many tiles it cost, in the
// order they first came.
class TMissingTiles {
 public:
  void Add(const satview::TTileFailure& failure) {
    for (auto& [reason, count] : reasons_)
      if (reason == failure.Reason) {
        ++count;
        return;
      }
    reasons_.emplace_back(failure.Reason, 1);
  }

  // One line per reason: "satview: 6 of 6 tiles missing: REASON".
  void Print(int requested) const {
    for (const auto& [reason, count] : reasons_)
      std::cerr << "satview: " << count << " of " << requested << " tiles missing: " << reason << "\n";
  }

 private:
  std::vector<std::pair<std::string, int>> reasons_;
};

// Where the fill stands, so that an error that ends it can name its tile.
struct TFillState {
  std::vector<TTileId> Order;  // the tiles in the order the fill asks for them
  TFillProgress Last;
  bool Filling = false;  // between the fill's first report and its end
};

// The order the render's fill asks for its tiles in.
std::vector<TTileId> FillOrder(const TRenderOptions& options) {
  const TFillPlan plan = PlanFill(options.Width, options.Height, *options.Area);
  const int rows = options.BandRows > 0 ? options.BandRows : DefaultBandRows(plan.Size.Width, plan.Size.Height);
  return TilesInBandOrder(plan.Range, *options.Area, plan.Level, std::max(plan.Size.Width, 0),
                          std::max(plan.Size.Height, 0), rows);
}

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
    url = TileUrlFor(GetSettings(), *tile);
  } catch (const std::exception&) {
    return;
  }
  std::cerr << "satview: in tile " << TileKey(*tile) << " from " << url << "\n";
}

// Not a single tile drawn is a failure of the render, though the picture is written.
constexpr int kExitNoTileDrawn = 3;

}  // namespace

TRenderResult RenderToFile(const TRenderOptions& options, const TFillContext& context) {
  CheckOutputDirectory(options.Output);
  TRenderResult result;
  result.Plan = PlanFill(options.Width, options.Height, *options.Area);
  const bool empty = result.Plan.Size.Width < 1 || result.Plan.Size.Height < 1;
  std::unique_ptr<TPictureWriter> writer;
  if (!empty) writer = OpenOutput(options, result.Plan);
  result.Progress = FillInto(writer.get(), result.Plan, *options.Area, options.BandRows, context);
  if (empty) throw Exception("the picture has no pixels: --size is too small for the area's shape");
  writer->Finish();
  return result;
}

int RunRenderCommand(const std::vector<std::string>& args) {
  TRenderOptions options;
  try {
    options = ParseRenderOptions(args);
  } catch (const ERenderUsage& e) {
    std::cerr << "satview render: " << e.what() << "\n" << RenderUsage();
    return 2;
  }
  if (options.Help) {
    std::cout << RenderUsage();
    return 0;
  }

  satview::TFillSettings fill;
  try {
    RequireTileServer(GetSettings());
    fill = satview::ResolveFillSettings(GetSettings(), {options.Fast, options.Offline}, ProcessEnvironment);
  } catch (const ESettingsError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n" << RenderUsage();
    return 2;
  }

  TFillState state;
  try {
    TMissingTiles missing;
    TRenderResult result;
    int missingFromCache = 0;
    {
      // The stack's workers, if any, are joined before the summary.
      satview::TTileStack stack(GetSettings(), fill);
      TFillContext context;
      context.Stack = &stack;
      context.Observer = [&](const TFillProgress& p) {
        if (!state.Filling) state.Order = FillOrder(options);
        state.Last = p;
        state.Filling = true;
      };
      context.TileFailure = [&](const TTileId&, const satview::TTileFailure& failure) { missing.Add(failure); };
      result = RenderToFile(options, context);
      state.Filling = false;
      missingFromCache = stack.MissingFromCache();
    }
    const TFillPlan& plan = result.Plan;
    const TFillProgress& last = result.Progress;
    std::cout << "level " << last.Level << ", " << plan.Size.Width << "x" << plan.Size.Height << " pixels, "
              << last.Requested << " tiles requested, " << last.Drawn << " drawn" << std::endl;
    missing.Print(last.Requested);
    if (fill.Offline)
      std::cout << "offline: " << missingFromCache << " of the tiles were not in the cache" << std::endl;
    return last.Drawn == 0 ? kExitNoTileDrawn : 0;
  } catch (const std::exception& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    PrintFailedTile(state);
    return 1;
  }
}

}  // namespace satview
