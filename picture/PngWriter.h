#pragma once

#include <memory>
#include <optional>
#include <string>

#include "picture/AtomicFile.h"
#include "picture/PictureWriter.h"

namespace satview {

// How hard the PNG's deflate stream is worked. Default is libpng's own
// choice (zlib level 6, every row filter tried); Fast is zlib's level 1 with
// the Sub filter only, several times quicker for aerial imagery and some
// tenths larger. The pixels are the same either way.
enum class TPngCompression { Default, Fast };

// An 8-bit RGB PNG (RGBA with Options.Alpha; a "Copyright" text with
// Options.Copyright), each row compressed as it arrives. With World, Finish
// also writes the world file and the projection file beside the picture
// (WorldFilePath, ProjectionFilePath); the three are completed before any of
// them is put in place, and the picture goes first, so a failed picture never
// leaves a world file behind.
class TPngWriter : public TPictureWriter {
 public:
  TPngWriter(const std::string& Path, int Width, int Height,
             const std::optional<TGeoReference>& World = std::nullopt,
             TPngCompression Compression = TPngCompression::Default, const TPictureOptions& Options = {});
  ~TPngWriter() override;

  // What libpng's error handler saw, for the one function that catches it.
  struct TState;

 protected:
  void WriteRow(const uint32_t* Row, const uint8_t* Coverage) override;
  void Complete() override;

 private:
  [[noreturn]] void Fail();

  TAtomicFile file_;
  std::optional<TGeoReference> world_;
  std::unique_ptr<TState> state_;
};

}  // namespace satview
