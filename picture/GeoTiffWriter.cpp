#include "picture/GeoTiffWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Errors.h"
#include "picture/TiffEncoder.h"
#include "platform/InstalledFiles.h"

namespace satview {

struct TGeoTiffWriter::TState {
  std::unique_ptr<TTiffEncoder> Encoder;
};

namespace {

// Loads the module once for the life of the process (it is never unloaded:
// libtiff keeps process-wide state) and returns its entry point, or throws
// Exception naming what was tried.
TOpenTiffEncoder EncoderEntry() {
  static std::once_flag once;
  static TOpenTiffEncoder entry = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    const TModuleSymbol found =
        LoadModuleSymbol("TIFF", SATVIEW_TIFF_MODULE_NAME, SATVIEW_TIFF_MODULE_FROM_BINDIR,
                         SATVIEW_TIFF_MODULE_IN_BUILD, kOpenTiffEncoderSymbol);
    entry = reinterpret_cast<TOpenTiffEncoder>(found.Address);
    failure = found.Failure;
  });
  if (entry == nullptr) throw Exception(failure);
  return entry;
}

// Threads that compress besides the writing one: none for a picture of one
// strip, never more than it has strips, and what was asked.
uint32_t CompressionThreadsFor(int asked, int height) {
  constexpr int kMostThreads = 8;
  const int strips = (height + TGeoTiffWriter::kRowsPerStrip - 1) / TGeoTiffWriter::kRowsPerStrip;
  int threads = asked;
  if (threads < 0)
    threads = std::min<int>(static_cast<int>(std::thread::hardware_concurrency()), kMostThreads);
  if (strips < 2) return 0;
  return static_cast<uint32_t>(std::clamp(threads, 0, std::min(strips, kMostThreads)));
}

}  // namespace

bool TGeoTiffWriter::NeedsBigTiff(int Width, int Height, int Samples) {
  // Deflate can grow incompressible data by a few bytes per block, and the
  // strip tables and tags add a little more; keep a wide margin below 4 GiB.
  const uint64_t raw =
      static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) * static_cast<uint64_t>(Samples);
  const uint64_t bound = raw + raw / 64 + (uint64_t{1} << 24);
  return bound > UINT32_MAX;
}

TGeoTiffWriter::TGeoTiffWriter(const std::string& Path, int Width, int Height,
                               const std::optional<TGeoReference>& Geo, const TPictureOptions& Options)
    : TPictureWriter(Path, Width, Height, Options.Alpha), file_(Path), state_(std::make_unique<TState>()) {
  TOpenTiffEncoder open = nullptr;
  try {
    open = EncoderEntry();
  } catch (const Exception& e) {
    throw Exception("cannot write '" + Path + "': " + e.what());
  }
  TTiffLayout layout;
  layout.Width = static_cast<uint32_t>(Width);
  layout.Height = static_cast<uint32_t>(Height);
  layout.RowsPerStrip = kRowsPerStrip;
  layout.Samples = Options.Alpha ? 4 : 3;
  layout.Big = NeedsBigTiff(Width, Height, static_cast<int>(layout.Samples));
  layout.CompressionThreads = CompressionThreadsFor(Options.CompressionThreads, Height);
  layout.Copyright = Options.Copyright.c_str();
  TTiffPlacement placement;
  if (Geo) placement = TTiffPlacement{Geo->West, Geo->North, Geo->PixelWidth, Geo->PixelHeight};
  char message[256] = "";
  errno = 0;
  state_->Encoder.reset(open(file_.Fd(), file_.TemporaryPath().c_str(), &layout, Geo ? &placement : nullptr,
                             message, sizeof message));
  if (!state_->Encoder) Fail(message);
}

TGeoTiffWriter::~TGeoTiffWriter() = default;

void TGeoTiffWriter::Fail(const char* what) {
  // libtiff's messages do not say why a write failed; errno does.
  const int error = errno;
  std::string reason =
      state_->Encoder && state_->Encoder->Message()[0] != '\0' ? state_->Encoder->Message() : what;
  if (error != 0) reason += std::string(" (") + std::strerror(error) + ")";
  throw Exception("cannot write '" + Path() + "': " + reason);
}

void TGeoTiffWriter::WriteRow(const uint32_t* Row, const uint8_t* Coverage) {
  if (!state_->Encoder->WriteRow(ToSamples(Row, Coverage), static_cast<uint32_t>(RowsWritten())))
    Fail("a row could not be written");
}

void TGeoTiffWriter::Complete() {
  if (!state_->Encoder->Finish()) Fail("the picture could not be completed");
  file_.Commit();
}

}  // namespace satview
