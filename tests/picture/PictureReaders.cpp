/*
 * Reads PNG and TIFF files back through libpng and libtiff into one common form, so that a test
 * can compare pixels whatever the format. Both readers pack the colours with a fixed 0xFF on top
 * and put stored alpha samples in a separate vector in the same order. Ok turns true only as the
 * last step; on a failure it stays false and Error says why, so callers check it before they touch
 * the pixels.
 */
#include "tests/picture/PictureReaders.h"

#include <png.h>
#include <tiffio.h>

#include <cstring>

namespace satview::test {

TReadPicture ReadPng(const std::filesystem::path& file) {
  TReadPicture picture;
  png_image image;
  // libpng's simplified reader needs the structure zeroed and its version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    picture.Error = image.message;
    return picture;
  }
  // The format is still the file's own here. Setting another one would make libpng convert, and a
  // grey, palette or 16-bit file would pass unnoticed.
  if (image.format != PNG_FORMAT_RGB && image.format != PNG_FORMAT_RGBA) {
    picture.Error = "not 8-bit RGB: format " + std::to_string(image.format);
    // Needed only on this path: libpng frees its state itself when the begin call fails and in the
    // finish call, whether that succeeds or not.
    png_image_free(&image);
    return picture;
  }
  const bool alpha = image.format == PNG_FORMAT_RGBA;
  const size_t step = alpha ? 4 : 3;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    picture.Error = image.message;
    return picture;
  }
  picture.Width = static_cast<int>(image.width);
  picture.Height = static_cast<int>(image.height);
  for (size_t i = 0; i + step - 1 < rgb.size(); i += step) {
    // Bytes 12 34 56 (hex) become 0xFF123456.
    picture.Pixels.push_back(0xFF000000u | rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    if (alpha) picture.Alpha.push_back(rgb[i + 3]);
  }
  picture.Ok = true;
  return picture;
}

TReadPicture ReadTiff(const std::filesystem::path& file, TTiffLayout* layout) {
  TReadPicture picture;
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  if (tif == nullptr) {
    picture.Error = "libtiff cannot open it";
    return picture;
  }
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t compression = 0, photometric = 0, bits = 0, samples = 0, planar = 0, predictor = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // Filled before the pixel layout is checked, so a caller gets the tags even of a file whose
  // pixels are refused below.
  if (layout != nullptr) {
    layout->Compression = compression;
    layout->Photometric = photometric;
    layout->BitsPerSample = bits;
    layout->SamplesPerPixel = samples;
    layout->Predictor = predictor;
    layout->RowsPerStrip = static_cast<int>(rowsPerStrip);
    layout->Tiled = TIFFIsTiled(tif) != 0;
    layout->BigTiff = TIFFIsBigTIFF(tif) != 0;
    uint16_t count = 0;
    const uint16_t* extra = nullptr;
    // The array belongs to libtiff and goes away with TIFFClose, so its values are copied.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1 && extra != nullptr)
      layout->ExtraSamples.assign(extra, extra + count);
    const char* copyright = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COPYRIGHT, &copyright) == 1 && copyright != nullptr)
      layout->Copyright = copyright;
  }
  // The loop below steps through interleaved bytes, and scan line reading works on strips only, so
  // planar, tiled and deeper files stop here.
  if (bits != 8 || (samples != 3 && samples != 4) || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif)) {
    picture.Error = "not 8-bit contiguous RGB in strips";
    TIFFClose(tif);
    return picture;
  }
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  picture.Width = static_cast<int>(width);
  picture.Height = static_cast<int>(height);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
      picture.Error = "row " + std::to_string(y) + " unreadable";
      TIFFClose(tif);
      return picture;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row.data() + size_t{samples} * x;
      picture.Pixels.push_back(0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]);
      if (samples == 4) picture.Alpha.push_back(p[3]);
    }
  }
  TIFFClose(tif);
  picture.Ok = true;
  return picture;
}

}  // namespace satview::test
