// Loads any bytes as a JPEG tile and draws it the way the tile painter does.
// A fatal decoder error must surface as EJPEG; anything else (another
// exception, a crash, a leak, a sanitizer report, a timeout) is a fault.
#include <cstddef>
#include <cstdint>

#include "base/Errors.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"

using namespace satview;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Odd sizes take the 8-bit display path so that both the true-colour output
  // and the palette quantisers are exercised without changing the bytes.
  SetDisplayBitsPerPixel(size % 2 ? 8 : 32);

  TMemoryStream stream;
  stream.Write(data, size);
  stream.SetPosition(0);

  TBitmap tile;
  tile.SetWidth(256);
  tile.SetHeight(256);
  TJPEGImage image;
  try {
    image.LoadFromStream(stream);
    image.DrawOnto(tile, 0, 0);
    // A second draw reuses the decoded pixels, here cropped as at an edge.
    image.DrawOnto(tile, -28, -147);
  } catch (const EJPEG&) {
  }
  return 0;
}
