// Writes a small seed corpus for the JPEG fuzzer into the folder given as the
// only argument: one file per kind of tile the decoder must handle.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "JpegFixtures.h"

using jpegfixtures::Encode;
using jpegfixtures::TFixtureParams;
using jpegfixtures::TKind;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  struct Seed {
    const char* name;
    TFixtureParams params;
    bool truncated;
  };
  // Neither 33 nor 17 is a multiple of 8, so the grey seeds end in partly filled blocks at the
  // edges.
  const Seed seeds[] = {
      {"baseline-colour.jpg", {TKind::Colour, 48, 40, false, 50}, false},
      {"progressive-colour.jpg", {TKind::Colour, 48, 40, true, 50}, false},
      {"baseline-grey.jpg", {TKind::Grey, 33, 17, false, 50}, false},
      {"progressive-grey.jpg", {TKind::Grey, 33, 17, true, 50}, false},
      {"truncated-progressive.jpg", {TKind::Colour, 64, 64, true, 50}, true},
      {"cmyk.jpg", {TKind::Cmyk, 16, 16, false, 50}, false},
      {"tile.jpg", {TKind::Colour, 256, 256, false, 30}, false},
  };
  for (const Seed& seed : seeds) {
    std::vector<uint8_t> bytes = Encode(seed.params);
    // An empty result counts as a failed encode and ends the run; seeds already written stay in
    // the folder.
    if (bytes.empty()) {
      std::fprintf(stderr, "cannot encode %s\n", seed.name);
      return 1;
    }
    // Integer division keeps the first third: 1000 bytes become 333, so the decoder runs out of
    // data midway.
    if (seed.truncated) bytes.resize(bytes.size() / 3);
    // The folder must exist already, since the stream creates only the file. After a failed open
    // the write does nothing, and the check below reports it.
    std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", seed.name);
      return 1;
    }
  }
  return 0;
}
