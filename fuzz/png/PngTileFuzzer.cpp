// Loads any bytes as a PNG tile, the way a fill loads a body that starts with
// the PNG signature, and draws it as the tile painter does. A body that
// cannot be drawn must raise EPNG; anything else (another exception, a
// crash, a leak, a sanitizer report, a timeout, memory beyond the run's
// -rss_limit_mb) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Graphics.h"
#include "platform/MemoryStream.h"
#include "platform/PngImage.h"
#include "platform/TileImage.h"

using namespace satview;

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input takes the PNG path: the signature goes in front unless the
  // input starts with it, so that the mutations are spent on the chunks.
  std::string body;
  if (!HasPngSignature(data, size)) body = kSignature;
  body.append(reinterpret_cast<const char*>(data), size);

  TMemoryStream stream;
  stream.Write(body.data(), body.size());
  stream.SetPosition(0);

  TBitmap tile;
  tile.SetWidth(256);
  tile.SetHeight(256);
  TTileImage image;
  try {
    image.LoadFromStream(stream);
    if (!image.IsPng()) std::abort();
    const int width = image.Width();
    const int height = image.Height();
    if (width < 1 || height < 1 || width > static_cast<int>(kMaxPngSide) ||
        height > static_cast<int>(kMaxPngSide))
      std::abort();
    image.DrawOnto(tile, 0, 0);
    // Drawn again cropped, as a tile at the picture's edge is.
    image.DrawOnto(tile, -28, -147);
  } catch (const EPNG& e) {
    if (!std::string_view(e.what()).starts_with("PNG error: ")) std::abort();
  }
  return 0;
}
