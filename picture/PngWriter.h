#pragma once

#include <memory>
#include <optional>
#include <string>

#include "picture/AtomicFile.h"
#include "picture/PictureWriter.h"

namespace satview {

// An 8-bit RGB PNG, each row compressed as it arrives. With World, Finish
// also writes the world file and the projection file beside the picture
// (WorldFilePath, ProjectionFilePath); the three are completed before any of
// them is put in place, and the picture goes first, so a failed picture never
// leaves a world file behind.
class TPngWriter : public TPictureWriter {
 public:
  TPngWriter(const std::string& Path, int Width, int Height,
             const std::optional<TGeoReference>& World = std::nullopt);
  ~TPngWriter() override;

  // What libpng's error handler saw, for the one function that catches it.
  struct TState;

 protected:
  void WriteRow(const uint32_t* Row) override;
  void Complete() override;

 private:
  [[noreturn]] void Fail();

  TAtomicFile file_;
  std::optional<TGeoReference> world_;
  std::unique_ptr<TState> state_;
};

}  // namespace satview
