#include "app/RenderCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UnitGMaps/AreaFill.h"
#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileAddress.h"
#include "UnitGMaps/TileDownload.h"
#include "app/RenderOptions.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/Graphics.h"

namespace {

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

// The reasons of the missing tiles, each with how many tiles it cost, in the
// order they first came.
class TMissingTiles {
 public:
  void Add(const TTileFailure& failure) {
    for (auto& [reason, count] : reasons_)
      if (reason == failure.Reason) {
        ++count;
        return;
      }
    reasons_.emplace_back(failure.Reason, 1);
  }

  // One line per reason: "satview: 6 of 6 tiles missing: REASON".
  void Print(int requested) const {
    for (const auto& [reason, count] : reasons_)
      std::cerr << "satview: " << count << " of " << requested << " tiles missing: " << reason << "\n";
  }

 private:
  std::vector<std::pair<std::string, int>> reasons_;
};

// Where the fill stands, so that an error that ends it can name its tile.
struct TFillState {
  TFillProgress Last;
  bool Filling = false;  // between the fill's first report and its end
};

// The tile being fetched or drawn when the fill ended in an error: the one
// after the last tile reported as requested.
std::optional<TTileId> FailedTile(const TFillState& state) {
  if (!state.Filling || state.Last.Requested >= state.Last.Total) return std::nullopt;
  const std::vector<TTileId> tiles = TilesInPaintOrder(state.Last.Range, state.Last.Level);
  if (static_cast<size_t>(state.Last.Requested) >= tiles.size()) return std::nullopt;
  return tiles[static_cast<size_t>(state.Last.Requested)];
}

// Follows an error that ended the fill with the tile it came from. The URL
// holds no credentials: neither TileUrl nor TileServerHost may carry any.
void PrintFailedTile(const TFillState& state) {
  const std::optional<TTileId> tile = FailedTile(state);
  if (!tile) return;
  std::string url;
  try {
    url = TileUrlFor(GetSettings(), *tile);
  } catch (const std::exception&) {
    return;
  }
  std::cerr << "satview: in tile " << TileKey(*tile) << " from " << url << "\n";
}

// Not a single tile drawn is a failure of the render, though the picture is written.
constexpr int kExitNoTileDrawn = 3;

}  // namespace

int RunRenderCommand(const std::vector<std::string>& args) {
  TRenderOptions options;
  try {
    options = ParseRenderOptions(args);
  } catch (const ERenderUsage& e) {
    std::cerr << "satview render: " << e.what() << "\n" << RenderUsage();
    return 2;
  }
  if (options.Help) {
    std::cout << RenderUsage();
    return 0;
  }

  try {
    RequireTileServer(GetSettings());
  } catch (const ESettingsError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n" << RenderUsage();
    return 2;
  }

  TFillState state;
  try {
    CheckOutputDirectory(options.Output);
    TBitmap bitmap;
    bitmap.SetWidth(options.Width);
    bitmap.SetHeight(options.Height);
    TMissingTiles missing;
    {
      TProgressLine progress;
      TFillContext context;
      context.Observer = [&](const TFillProgress& p) {
        state.Last = p;
        state.Filling = true;
        progress.Show(p);
      };
      context.TileFailure = [&](const TTileId&, const TTileFailure& failure) { missing.Add(failure); };
      ShowGeoRect(bitmap, *options.Area, context);
      state.Filling = false;
    }
    const TFillProgress& last = state.Last;
    if (bitmap.Empty()) {
      throw Exception("the picture has no pixels: --size is too small for the area's shape");
    }
    WritePng(bitmap, options.Output);
    std::cout << "level " << last.Level << ", " << bitmap.Width() << "x" << bitmap.Height()
              << " pixels, " << last.Requested << " tiles requested, " << last.Drawn << " drawn"
              << std::endl;
    missing.Print(last.Requested);
    return last.Drawn == 0 ? kExitNoTileDrawn : 0;
  } catch (const std::exception& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    PrintFailedTile(state);
    return 1;
  }
}
