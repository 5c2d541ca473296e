/*
 * Checks what RunJpegGuarded makes of a step that completes, one that hits a fatal libjpeg error
 * and one that throws a C++ exception. The libjpeg state lives in a Decompressor outside the step,
 * so it can still be inspected and destroyed after the step was broken off.
 */
#include "platform/JpegErrorGuard.h"

#include <gtest/gtest.h>
#include <jerror.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "JpegFixtures.h"

using namespace satview;

namespace {

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  TJpegErrorManager err{};
  // The error manager has to be in place before jpeg_create_decompress, which can already report
  // errors. The zeroed cinfo lets the destructor run even if creation never happened.
  Decompressor() { cinfo.err = InstallJpegErrorManager(err); }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// Carries everything the step needs, since the guard passes it a single context argument.
struct ReadJob {
  Decompressor& d;
  const std::vector<uint8_t>& data;
  bool decode;
};

// The locals are plain pointers, so a fatal error that leaves the function midway skips no
// destructor.
void Read(ReadJob& job) {
  j_decompress_ptr cinfo = &job.d.cinfo;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, job.data.data(), static_cast<unsigned long>(job.data.size()));
  jpeg_read_header(cinfo, TRUE);
  if (!job.decode) return;
  jpeg_start_decompress(cinfo);
  // The row comes from the library's image pool and is released with cinfo, whether or not
  // decoding gets to its end.
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * cinfo->output_components, 1);
  while (cinfo->output_scanline < cinfo->output_height) jpeg_read_scanlines(cinfo, row, 1);
  jpeg_finish_decompress(cinfo);
}

// A fatal error comes back as false with the library's code and text; a
// warning (data cut short) does not end the step; a step that runs through
// returns true with no message.
TEST(JpegErrorGuard, FatalErrorsReturnWithTheLibrarysCodeAndText) {
  const std::vector<uint8_t> jpeg = jpegfixtures::Encode({jpegfixtures::TKind::Colour, 128, 128, false, 75});
  ASSERT_FALSE(jpeg.empty());
  const std::vector<uint8_t> cut(jpeg.begin(), jpeg.end() - static_cast<std::ptrdiff_t>(jpeg.size() / 4));
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    bool decode;
    bool completes;
    int code;
    std::string message;
  } rows[] = {
      {"whole file", jpeg, true, true, 0, ""},
      {"file cut in the middle: a warning only", cut, true, true, 0, ""},
      {"not a JPEG", text, false, false, JERR_NO_SOI, "Not a JPEG file: starts with 0x6e 0x6f"},
      {"no bytes at all", {}, false, false, JERR_INPUT_EMPTY, "Empty input file"},
      {"only the start marker",
       {0xFF, 0xD8},
       false,
       false,
       JERR_NO_IMAGE,
       "JPEG datastream contains no image"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Decompressor d;
    ReadJob job{d, row.data, row.decode};
    EXPECT_EQ(RunJpegGuarded(d.err, Read, job), row.completes);
    // The code is compared only after a failure, because libjpeg stores the code of a warning in
    // the same field.
    if (!row.completes) {
      EXPECT_EQ(d.err.Pub.msg_code, row.code);
    }
    EXPECT_EQ(std::string(d.err.Message), row.message);
  }
}

// A C++ exception from the step itself is no libjpeg error: it passes through.
TEST(JpegErrorGuard, ExceptionsOfTheStepPassThrough) {
  TJpegErrorManager err{};
  InstallJpegErrorManager(err);
  int context = 0;
  // The unary plus turns the lambda into a plain function pointer. The second call reuses the same
  // error manager, to show that it still works after an exception.
  EXPECT_THROW(RunJpegGuarded(
                   err, +[](int&) { throw std::runtime_error("step"); }, context),
               std::runtime_error);
  EXPECT_TRUE(RunJpegGuarded(
      err, +[](int& n) { n = 7; }, context));
  EXPECT_EQ(context, 7);
}

}  // namespace
