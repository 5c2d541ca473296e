#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Settings.h"
#include "tiles/TileGeometry.h"

namespace satview {

// The map's bookmarks, kept between runs in a small file beside the settings
// file: one "W,S,E,N<TAB>NAME" line per bookmark, in the order they were made.
struct TBookmark {
  std::string Name;
  TGeoRect Area;
  friend bool operator==(const TBookmark&, const TBookmark&) = default;
};

// Why the bookmarks could not be read or written; what() names the file (and
// the line) and the reason.
class EBookmarksError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits that keep a damaged or hostile file from costing much.
inline constexpr size_t kBookmarksFileMax = 1 << 20;
inline constexpr size_t kBookmarksMax = 1000;
inline constexpr size_t kBookmarkNameMax = 200;

// The folder of the settings file with "bookmarks" in it:
// $XDG_CONFIG_HOME/satview/bookmarks, else $HOME/.config/satview/bookmarks;
// empty when neither gives an absolute folder.
std::string BookmarksPath(const TEnvLookup& Env);

// The file's lines; errors name SourceName:LINE. A name without characters
// other than blanks, or with control characters, is refused.
std::vector<TBookmark> ParseBookmarksText(std::string_view Text, std::string_view SourceName);
std::string BookmarksText(const std::vector<TBookmark>& Bookmarks);

// Reads Path; a missing file holds no bookmarks. Anything else that keeps it
// from being read whole raises EBookmarksError, and the caller then must not
// write over it.
std::vector<TBookmark> ReadBookmarks(const std::string& Path);

// Replaces Path with Bookmarks whole or not at all: written under a temporary
// name beside it (mode 600), flushed to the disk, renamed into place. Creates
// the folder (mode 700) when it is missing. Raises EBookmarksError.
void WriteBookmarks(const std::string& Path, const std::vector<TBookmark>& Bookmarks);

}  // namespace satview
