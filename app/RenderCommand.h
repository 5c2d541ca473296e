#pragma once

#include <string>
#include <vector>

#include "app/RenderOptions.h"
#include "render/BandedFill.h"
#include "render/TilePainter.h"

namespace satview {

// "satview render ...": fills a picture without a window and writes it as a
// PNG (with a world file on request) or a GeoTIFF. args are the arguments
// after "render" (settings flags already taken out). Returns the process exit
// status.
int RunRenderCommand(const std::vector<std::string>& args);

// What a render did: the picture's plan and the fill's last progress.
struct TRenderResult {
  TFillPlan Plan;
  TFillProgress Progress;
  // No tile arrived and a file was already at the output: it was left as it
  // was rather than replaced by a picture of nothing.
  bool KeptExisting = false;
};

// The picture of options (Area set) filled band by band through context
// (whose observer also hears every request) and written to options.Output,
// which is replaced only when the whole picture has been written, and not
// at all when no tile arrived and the output already exists. A GeoTIFF and a
// PNG with a world file carry an alpha band, 0 where no imagery is; the
// settings' Attribution, if any, goes into the file as its copyright text.
// Raises Exception on failure, leaving the output as it was.
TRenderResult RenderToFile(const TRenderOptions& options, const TFillContext& context);

// The render's summary line: "level 15, 1024x684 pixels, 40 tiles requested,
// 40 drawn".
std::string RenderSummary(const TRenderResult& result);

// The window's export, a render of the view: what "satview render --area
// AREA --size WIDTHxHEIGHT --output OUTPUT" writes, through RenderToFile, to
// a named file (never standard output), refused like a render when the
// picture needs more tiles than a render may ask for. Returns RenderSummary;
// raises Exception.
std::string RenderViewToFile(const TGeoRect& area, int width, int height, const std::string& output,
                             const TFillContext& context);

}  // namespace satview
