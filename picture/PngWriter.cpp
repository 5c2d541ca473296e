#include "picture/PngWriter.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Errors.h"
#include "picture/WorldFile.h"
#include "platform/PngErrorGuard.h"

namespace satview {

// libpng's objects and what its callbacks report back; the callbacks run
// between C frames, so they only fill in plain fields.
struct TPngWriter::TState {
  ~TState() { png_destroy_write_struct(&Png, &Info); }
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  int Fd = -1;
  int WriteErrno = 0;  // errno of a failed write(), 0 when libpng failed by itself
  char Message[256] = "";
  bool Alpha = false;
  std::string Copyright;  // kept while libpng holds a pointer to it
};

namespace {

// Big IDAT chunks: fewer writes, and the few bytes of chunk overhead stay
// negligible.
constexpr size_t kCompressionBuffer = 1 << 16;

enum class TPngStep { kHeader, kRow, kEnd };

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<TPngWriter::TState*>(png_get_error_ptr(png));
  std::snprintf(state->Message, sizeof state->Message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<TPngWriter::TState*>(png_get_io_ptr(png));
  while (length > 0) {
    const ssize_t n = write(state->Fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      state->WriteErrno = n == 0 ? EIO : errno;
      png_error(png, "write failed");
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void OnPngFlush(png_structp) {}

struct TStepCall {
  TPngWriter::TState* State;
  TPngStep Step;
  const png_byte* Row;
  png_uint_32 Width;
  png_uint_32 Height;
  TPngCompression Compression;
};

// Text of 7-bit ASCII goes in a tEXt chunk, which every reader shows; other
// bytes are taken for UTF-8, which only iTXt may hold (tEXt is Latin-1).
bool IsAscii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Runs under RunPngGuarded: libpng reports an error by longjmp-ing out of
// OnPngError across its own C frames, so this step holds only trivially
// destructible locals and creates no C++ objects; the error becomes an
// exception in the caller.
void PngStep(TStepCall& call) {
  TPngWriter::TState& state = *call.State;
  const TPngStep step = call.Step;
  const png_byte* row = call.Row;
  const png_uint_32 width = call.Width;
  const png_uint_32 height = call.Height;
  const TPngCompression compression = call.Compression;
  switch (step) {
    case TPngStep::kHeader:
      png_set_write_fn(state.Png, &state, OnPngWrite, OnPngFlush);
      png_set_compression_buffer_size(state.Png, kCompressionBuffer);
      if (compression == TPngCompression::Fast) {
        png_set_compression_level(state.Png, 1);
        png_set_filter(state.Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
      }
      // libpng refuses pictures over a million pixels wide or high unless told.
      png_set_user_limits(state.Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
      png_set_IHDR(state.Png, state.Info, width, height, 8,
                   state.Alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      if (!state.Copyright.empty()) {
        png_text text{};
        text.compression = IsAscii(state.Copyright) ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("Copyright");
        text.text = state.Copyright.data();
        text.text_length = state.Copyright.size();
        png_set_text(state.Png, state.Info, &text, 1);
      }
      png_write_info(state.Png, state.Info);
      break;
    case TPngStep::kRow:
      png_write_row(state.Png, row);
      break;
    case TPngStep::kEnd:
      png_write_end(state.Png, state.Info);
      break;
  }
}

bool RunPngStep(TPngWriter::TState& state, TPngStep step, const png_byte* row, png_uint_32 width,
                png_uint_32 height, TPngCompression compression = TPngCompression::Default) {
  TStepCall call{&state, step, row, width, height, compression};
  return RunPngGuarded(state.Png, PngStep, call);
}

}  // namespace

TPngWriter::TPngWriter(const std::string& Path, int Width, int Height,
                       const std::optional<TGeoReference>& World, TPngCompression Compression,
                       const TPictureOptions& Options)
    : TPictureWriter(Path, Width, Height, Options.Alpha),
      file_(Path),
      world_(World),
      state_(std::make_unique<TState>()) {
  state_->Fd = file_.Fd();
  state_->Alpha = Options.Alpha;
  state_->Copyright = Options.Copyright;
  state_->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state_.get(), OnPngError, OnPngWarning);
  if (state_->Png != nullptr) state_->Info = png_create_info_struct(state_->Png);
  if (state_->Info == nullptr) {
    throw Exception("cannot write '" + Path + "': libpng could not start");
  }
  if (!RunPngStep(*state_, TPngStep::kHeader, nullptr, static_cast<png_uint_32>(Width),
                  static_cast<png_uint_32>(Height), Compression)) {
    Fail();
  }
}

TPngWriter::~TPngWriter() = default;

void TPngWriter::Fail() {
  const std::string reason = state_->WriteErrno != 0 ? std::strerror(state_->WriteErrno) : state_->Message;
  throw Exception("cannot write '" + Path() + "': " + reason);
}

void TPngWriter::WriteRow(const uint32_t* Row, const uint8_t* Coverage) {
  if (!RunPngStep(*state_, TPngStep::kRow, ToSamples(Row, Coverage), 0, 0)) Fail();
}

void TPngWriter::Complete() {
  if (!RunPngStep(*state_, TPngStep::kEnd, nullptr, 0, 0)) Fail();
  file_.Close();
  if (!world_) {
    file_.Commit();
    return;
  }
  TAtomicFile world(WorldFilePath(Path()));
  world.Write(WorldFileText(*world_));
  world.Close();
  TAtomicFile projection(ProjectionFilePath(Path()));
  projection.Write(ProjectionFileText());
  projection.Close();
  file_.Commit();
  projection.Commit();
  world.Commit();
}

}  // namespace satview
