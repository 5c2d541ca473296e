// A cache row written by anyone (another tool, a damaged disk, a hostile
// file): any blob and any freshness columns are read back as a tile or as a
// miss. Get must return the stored bytes or nothing, freshness must answer at
// any time, and the bytes must load and draw as a tile or fail with a JPEG or
// PNG error. Anything else (another exception, a crash, a sanitizer report on
// overflow) is a fault.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cache/Sqlite.h"
#include "cache/TileCache.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "platform/PngImage.h"
#include "platform/TileImage.h"
#include "tiles/TileId.h"

using namespace satview;

namespace {

// Reads fixed-size fields off the front of the input; zeros once it runs out.
class TFields {
 public:
  TFields(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  int64_t Int64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
    return static_cast<int64_t>(v);
  }
  std::string_view Text() {
    const size_t n = std::min<size_t>(Byte(), rest_.size());
    const std::string_view text = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return text;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

struct TState {
  std::string folder;
  std::unique_ptr<TTileCache> cache;
  std::unique_ptr<TSqliteDatabase> db;
};

TState& State() {
  static TState* state = [] {
    auto* s = new TState;
    char pattern[] = "/tmp/satview-fuzz-cache-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    s->folder = pattern;
    s->cache = std::make_unique<TTileCache>(s->folder, "http://fuzz.invalid/{z}/{x}/{y}", uint64_t{1} << 30);
    s->db = std::make_unique<TSqliteDatabase>(s->cache->Path().string());
    return s;
  }();
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TState& state = State();
  TFields fields(data, size);
  const uint8_t flags = fields.Byte();
  const int64_t fetchedAt = fields.Int64();
  const int64_t maxAge = fields.Int64();
  const int64_t expires = fields.Int64();
  const std::string_view etag = fields.Text();
  const std::string_view lastModified = fields.Text();
  const std::string_view blob = fields.Rest();

  // The tile at depth 3, column 2, row 5 from the north: row 2 from the south.
  const TTileId tile = TTileId::AtDepth(3, 2, 5);
  state.db->Exec("DELETE FROM tiles");
  state.db->Exec("DELETE FROM satview_tile_info");
  TSqliteStatement putTile = state.db->Prepare(
      "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (3, 2, 2, ?1)");
  if (flags & 1)
    putTile.BindNull(1);
  else
    putTile.BindBlob(1, blob);
  putTile.Run();
  if (flags & 2) {
    TSqliteStatement putInfo = state.db->Prepare(
        "INSERT INTO satview_tile_info (zoom_level, tile_column, tile_row, fetched_at, max_age, expires, "
        "etag,"
        " last_modified, last_used, size) VALUES (3, 2, 2, ?1, ?2, ?3, ?4, ?5, 0, ?6)");
    if (flags & 4)
      putInfo.BindNull(1);
    else
      putInfo.Bind(1, fetchedAt);
    if (flags & 8)
      putInfo.BindNull(2);
    else
      putInfo.Bind(2, maxAge);
    if (flags & 16)
      putInfo.BindNull(3);
    else
      putInfo.Bind(3, expires);
    if (flags & 32)
      putInfo.BindNull(4);
    else
      putInfo.BindText(4, etag);
    putInfo.BindText(5, lastModified);
    putInfo.Bind(6, static_cast<int64_t>(blob.size()));
    putInfo.Run();
  }

  const std::optional<TCachedTile> cached = state.cache->Get(tile);
  const bool stored = !(flags & 1) && !blob.empty();
  if (cached.has_value() != stored) std::abort();
  if (!cached) return 0;
  if (cached->Bytes != blob) std::abort();
  for (const int64_t now : {int64_t{0}, fetchedAt, expires, int64_t{1} << 40, -(int64_t{1} << 40)})
    (void)cached->Fresh(TCacheTime(std::chrono::seconds(now)));

  TMemoryStream stream;
  stream.Write(cached->Bytes.data(), cached->Bytes.size());
  stream.SetPosition(0);
  TTileImage image;
  TBitmap picture;
  picture.SetWidth(256);
  picture.SetHeight(256);
  try {
    image.LoadFromStream(stream);
    image.DrawOnto(picture, 0, 0);
  } catch (const EJPEG&) {
  } catch (const EPNG&) {
  }
  return 0;
}
