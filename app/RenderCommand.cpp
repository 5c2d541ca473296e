#include "app/RenderCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "UnitGMaps/AreaFill.h"
#include "UnitGMaps/Presets.h"
#include "UnitGMaps/Settings.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/Graphics.h"

namespace {

// The paint box's size at the stored layout: what a button press fills.
constexpr int kDefaultWidth = 521;
constexpr int kDefaultHeight = 473;
constexpr int kMaxSide = 20000;

const char kUsage[] =
    "usage: satview render (--preset N | --area W,S,E,N) [--size WxH] --output FILE.png\n"
    "  --preset N      1 \"Afrique occidentale\", 2 \"Tour Eiffel\", 3 \"Maxi Zoom Tour Eiffel\"\n"
    "  --area W,S,E,N  west, south, east, north in degrees, West < East and South < North\n"
    "  --size WxH      space for the picture in pixels, each side 1..20000 (default 521x473);\n"
    "                  the picture takes the area's shape within it\n"
    "  --output FILE   the PNG file to write; it is replaced whole or not at all\n"
    "The settings come from the settings file, the environment and the settings\n"
    "flags, as for the window.\n";

class UsageError : public std::exception {
 public:
  explicit UsageError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct TRenderOptions {
  std::optional<TGeoRect> Area;
  int Width = kDefaultWidth;
  int Height = kDefaultHeight;
  std::string Output;
  bool Help = false;
};

bool ParseDouble(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool ParseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

TGeoRect ParseArea(const std::string& text) {
  double v[4];
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    const bool last = i == 3;
    if (last != (comma == std::string_view::npos) || !ParseDouble(rest.substr(0, comma), v[i])) {
      throw UsageError("--area needs four finite numbers W,S,E,N, got '" + text + "'");
    }
    if (!last) rest.remove_prefix(comma + 1);
  }
  const TGeoRect area{v[0], v[1], v[2], v[3]};
  if (!(area.West < area.East)) throw UsageError("--area: West must be less than East");
  if (!(area.South < area.North)) throw UsageError("--area: South must be less than North");
  return area;
}

void ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos || !ParseInt(std::string_view(text).substr(0, x), width) ||
      !ParseInt(std::string_view(text).substr(x + 1), height) || width < 1 || height < 1 ||
      width > kMaxSide || height > kMaxSide) {
    throw UsageError("--size needs WxH, two whole numbers from 1 to " + std::to_string(kMaxSide) +
                     ", got '" + text + "'");
  }
}

TRenderOptions ParseOptions(const std::vector<std::string>& args) {
  TRenderOptions options;
  bool sizeGiven = false;
  bool outputGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (name == "--help" || name == "-h") {
      options.Help = true;
      return options;
    }
    if (name.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + name + "'");
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name != "--preset" && name != "--area" && name != "--size" && name != "--output") {
      throw UsageError("unknown option '" + name + "'");
    }
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      value = args[++i];
    }
    if (name == "--preset" || name == "--area") {
      if (options.Area) throw UsageError("give one of --preset and --area, once");
      if (name == "--preset") {
        int n = 0;
        if (!ParseInt(*value, n) || n < 1 || n > static_cast<int>(kPresets.size())) {
          throw UsageError("--preset needs 1, 2 or 3, got '" + *value + "'");
        }
        options.Area = kPresets[n - 1].Area;
      } else {
        options.Area = ParseArea(*value);
      }
    } else if (name == "--size") {
      if (sizeGiven) throw UsageError("--size given twice");
      sizeGiven = true;
      ParseSize(*value, options.Width, options.Height);
    } else {
      if (outputGiven) throw UsageError("--output given twice");
      if (value->empty()) throw UsageError("--output needs a file name");
      outputGiven = true;
      options.Output = *value;
    }
  }
  if (!options.Area) throw UsageError("give --preset N or --area W,S,E,N");
  if (!outputGiven) throw UsageError("give --output FILE.png");
  return options;
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// The picture goes to a temporary file beside the output and is renamed over
// it only when complete, so a reader never sees half a picture.
class TTempFile {
 public:
  explicit TTempFile(const std::string& target) : path_(target + ".tmp.XXXXXX") {
    fd_.Reset(mkstemp(path_.data()));
    if (!fd_.Valid()) throw Exception(SystemError("cannot create", path_));
    // mkstemp makes the file private; the picture gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_.Get(), 0666 & ~mask);
  }
  ~TTempFile() {
    fd_.Reset();
    if (!committed_) unlink(path_.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }

  void CommitAs(const std::string& target) {
    if (fsync(fd_.Get()) != 0) throw Exception(SystemError("cannot write", path_));
    if (close(fd_.Release()) != 0) throw Exception(SystemError("cannot write", path_));
    if (rename(path_.c_str(), target.c_str()) != 0) {
      throw Exception(SystemError("cannot rename to", target));
    }
    committed_ = true;
  }

 private:
  std::string path_;
  TFileDescriptor fd_;
  bool committed_ = false;
};

void WritePng(const TBitmap& bitmap, const std::string& output) {
  // TBitmap's pixels are 0xFFRRGGBB, which is QImage's RGB32 layout.
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::memcpy(image.scanLine(y), bitmap.ScanLine(y),
                static_cast<size_t>(bitmap.Width()) * sizeof(uint32_t));
  }
  TTempFile temp(output);
  {
    QFile file;
    if (!file.open(temp.Fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
      throw Exception("cannot write '" + temp.Path() + "'");
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
      throw Exception("cannot write '" + temp.Path() + "': " + writer.errorString().toStdString());
    }
  }
  temp.CommitAs(output);
}

void CheckOutputDirectory(const std::string& output) {
  std::filesystem::path dir = std::filesystem::path(output).parent_path();
  if (dir.empty()) dir = ".";
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    throw Exception(SystemError("cannot write into", dir.string()));
  }
}

class TProgressLine {
 public:
  TProgressLine() : shown_(isatty(STDERR_FILENO) == 1) {}
  ~TProgressLine() { Finish(); }

  void Show(const TFillProgress& p) {
    if (!shown_) return;
    std::fprintf(stderr, "\rtiles %d of %d, %d drawn", p.Requested, p.Total, p.Drawn);
    std::fflush(stderr);
    dirty_ = true;
  }
  void Finish() {
    if (dirty_) std::fputc('\n', stderr);
    dirty_ = false;
  }

 private:
  bool shown_;
  bool dirty_ = false;
};

}  // namespace

int RunRenderCommand(const std::vector<std::string>& args) {
  TRenderOptions options;
  try {
    options = ParseOptions(args);
  } catch (const UsageError& e) {
    std::cerr << "satview render: " << e.what() << "\n" << kUsage;
    return 2;
  }
  if (options.Help) {
    std::cout << kUsage;
    return 0;
  }

  try {
    RequireTileServerHost(GetSettings());
  } catch (const ESettingsError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n" << kUsage;
    return 2;
  }

  try {
    CheckOutputDirectory(options.Output);
    TBitmap bitmap;
    bitmap.SetWidth(options.Width);
    bitmap.SetHeight(options.Height);
    TFillProgress last;
    {
      TProgressLine progress;
      ShowGeoRect(bitmap, *options.Area, [&](const TFillProgress& p) {
        last = p;
        progress.Show(p);
      });
    }
    if (bitmap.Empty()) {
      throw Exception("the picture has no pixels: --size is too small for the area's shape");
    }
    WritePng(bitmap, options.Output);
    std::cout << "level " << last.Level << ", " << bitmap.Width() << "x" << bitmap.Height()
              << " pixels, " << last.Requested << " tiles requested, " << last.Drawn << " drawn"
              << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    return 1;
  }
}
