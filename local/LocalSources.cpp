#include "local/LocalSources.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/Text.h"
#include "local/TileFile.h"
#include "platform/TileImage.h"

namespace satview {

namespace {

TTileAnswer Missing(std::string reason) {
  TTileAnswer answer;
  answer.Failure = TTileFailure{std::move(reason), -1, TFailureParty::Local};
  return answer;
}

std::string TooLarge(const std::string& where, uint64_t limit) {
  return "tile larger than " + SizeForMessage(limit) + " in " + where;
}

// The stored bytes as a tile that arrived whole, when they are a JPEG or PNG
// file; otherwise a missing tile, rather than a decoding error that would
// end the fill.
TTileAnswer Arrived(std::string bytes, const std::string& where, std::string origin) {
  const std::optional<TTileBodyFormat> format = SniffTileBody(bytes);
  if (!format) return Missing("neither JPEG nor PNG: " + where);
  TTileAnswer answer;
  // The file the tile is in, named in the reason when the body, JPEG or PNG
  // by its first bytes, does not decode.
  answer.Origin = std::move(origin);
  answer.Arrived = true;
  answer.Complete = true;
  // As a service answers a tile it has: what the layers above look at.
  answer.Status = 200;
  answer.MediaType = *format == TTileBodyFormat::Png ? "image/png" : "image/jpeg";
  answer.Body = std::move(bytes);
  return answer;
}

}  // namespace

TTileFolderSource::TTileFolderSource(TTileUrlTemplate tileTemplate, uint64_t maxBodySize)
    : template_(std::move(tileTemplate)), pattern_(template_.Pattern()), max_body_size_(maxBodySize) {}

std::string FixedFolderOf(const TTileUrlTemplate& tiles) {
  std::string path = tiles.Pattern();
  const size_t token = path.find('{');
  if (token != std::string::npos) path.resize(token);
  const size_t slash = path.rfind('/');
  // A file template is absolute, so there is a slash; "/" itself is kept.
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

void CheckTileFolder(const TTileUrlTemplate& tiles) {
  namespace fs = std::filesystem;
  const std::string folder = FixedFolderOf(tiles);
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status))
    throw ELocalSourceError("the tile folder " + folder + " of TileUrl does not exist");
  if (!fs::is_directory(status))
    throw ELocalSourceError("the tile folder " + folder + " of TileUrl is not a folder");
  const fs::directory_iterator first(folder, error);
  if (error)
    throw ELocalSourceError("the tile folder " + folder + " of TileUrl cannot be read (" + error.message() +
                            ")");
  if (first == fs::directory_iterator())
    throw ELocalSourceError("the tile folder " + folder + " of TileUrl is empty");
}

void TTileFolderSource::Prepare(const std::vector<TTileId>&, std::stop_token) {}

TTileAnswer TTileFolderSource::Fetch(const TTileRequest& request) {
  using TProblem = TTileFileRead::TProblem;
  TTileFileRead read = ReadTileFile(template_.Expand(request.Tile), max_body_size_);
  switch (read.Problem) {
    case TProblem::None:
      return Arrived(std::move(*read.Bytes), pattern_, template_.Expand(request.Tile));
    case TProblem::Missing:
      return Missing("no file " + pattern_);
    case TProblem::NotRegular:
      return Missing("not a regular file: " + pattern_);
    case TProblem::TooLarge:
      return Missing(TooLarge(pattern_, max_body_size_));
    case TProblem::Unreadable:
      return Missing("cannot read " + pattern_ + ": " + std::strerror(read.Error));
  }
  return Missing("cannot read " + pattern_);
}

TMBTilesSource::TMBTilesSource(const std::string& path, uint64_t maxBodySize, TReadBound bound)
    : reader_(path, bound.Limit, std::move(bound.Clock)), max_body_size_(maxBodySize) {}

void TMBTilesSource::Prepare(const std::vector<TTileId>&, std::stop_token) {}

TTileAnswer TMBTilesSource::Fetch(const TTileRequest& request) {
  using TProblem = TMBTilesRead::TProblem;
  const std::string& path = reader_.Path();
  if (!request.Tile.Valid()) return Missing("no tile in " + path);
  TMBTilesRead read = reader_.Read(request.Tile, max_body_size_);
  switch (read.Problem) {
    case TProblem::None:
      return Arrived(std::move(*read.Bytes), path, path);
    case TProblem::NoTile:
      return Missing("no tile in " + path);
    case TProblem::TooLarge:
      return Missing(TooLarge(path, max_body_size_));
    case TProblem::Failed:
    case TProblem::TimedOut:
      return Missing("cannot read " + path + ": " + read.Message);
  }
  return Missing("cannot read " + path);
}

}  // namespace satview
