#include "cache/CachedSource.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

#include "base/Text.h"
#include "fetch/TileDecoder.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/PngImage.h"
#include "tiles/TileGeometry.h"

namespace satview {

namespace {

TCacheTime Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::seconds>(t);
}

TTileAnswer FromCache(std::string bytes) {
  TTileAnswer answer;
  answer.Arrived = true;
  answer.Complete = true;
  answer.Status = 200;
  answer.Body = std::move(bytes);
  answer.FromCache = true;
  return answer;
}

// The IEND chunk: length 0, its type, and the CRC of the type.
constexpr std::string_view kPngEnd{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};

bool EndsWith(const std::string& body, std::string_view end) {
  return body.size() >= end.size() && body.compare(body.size() - end.size(), end.size(), end) == 0;
}

bool IsPng(const std::string& body, bool acceptPng) {
  return acceptPng && HasPngSignature(reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

std::shared_ptr<TGraphic> DecodeWholeJpeg(const std::string& body) {
  if (body.size() < 4 || !EndsWith(body, "\xFF\xD9")) return nullptr;
  try {
    auto image = std::make_shared<TJPEGImage>();
    LoadTileBody(*image, body);
    if (image->Empty()) return nullptr;
    // Drawing decodes every scan line, and the image keeps them for the
    // painter's draw.
    TBitmap pixel;
    pixel.SetWidth(1);
    pixel.SetHeight(1);
    pixel.Canvas().Draw(0, 0, *image);
    return image;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

bool IsWholeDecodableTile(const std::string& body, bool acceptPng) {
  return DecodeWholeTile(body, acceptPng) != nullptr;
}

std::shared_ptr<TGraphic> DecodeWholeTile(const std::string& body, bool acceptPng) {
  if (!IsPng(body, acceptPng)) return DecodeWholeJpeg(body);
  if (!EndsWith(body, kPngEnd)) return nullptr;
  try {
    // The same picture the decoder draws a PNG tile from, with its opacity.
    auto image = std::make_shared<TTileImage>();
    LoadTileBody(*image, body);
    return image;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool LooksLikeWholeTile(const std::string& body, bool acceptPng) {
  if (IsPng(body, acceptPng)) return EndsWith(body, kPngEnd);
  return body.size() >= 4 && body.compare(0, 2, "\xFF\xD8") == 0 && EndsWith(body, "\xFF\xD9");
}

TCachedSource::TCachedSource(TTileCache& cache, TTileSource& network, bool offline, TCacheClock clock,
                             bool acceptPng, std::chrono::seconds defaultLife, int32_t tileSize)
    : cache_(cache),
      network_(network),
      offline_(offline),
      clock_(std::move(clock)),
      accept_png_(acceptPng),
      tile_pixels_(int64_t{tileSize} * tileSize),
      default_life_(defaultLife),
      tile_size_(tileSize) {}

std::vector<TCachedSource::TShallowerCount> TCachedSource::DrawnFromShallower() const {
  std::lock_guard lock(shallower_mutex_);
  std::vector<TShallowerCount> counts;
  for (const auto& [zooms, tiles] : shallower_counts_) counts.push_back({zooms.first, zooms.second, tiles});
  return counts;
}

std::optional<TTileAnswer> TCachedSource::FromShallower(const TTileId& tile) {
  // Past eight zooms up a 256-pixel tile has less than a pixel over this one.
  constexpr int32_t kMaxZoomsUp = 8;
  for (int32_t up = 1; up <= kMaxZoomsUp && up <= tile.Depth(); ++up) {
    const TTileId above{tile.Level + up, tile.X >> up, tile.Y >> up};
    std::optional<TCachedTile> cached;
    try {
      cached = cache_.Get(above);
    } catch (const ECacheReadTimeout&) {
      // A read cut off by its bound gives no tile to enlarge; the tile is
      // missing as it would be without the fallback.
      return std::nullopt;
    }
    if (!cached) continue;
    const std::shared_ptr<TGraphic> picture = DecodeWholeTile(cached->Bytes, accept_png_);
    if (!picture) continue;
    // The part of the tile above that lies over this one, at its own pixels.
    const int32_t part = picture->Width() >> up;
    if (part < 1 || picture->Height() != picture->Width()) continue;
    const int32_t mask = (1 << up) - 1;
    TBitmap piece;
    piece.SetWidth(part);
    piece.SetHeight(part);
    piece.Canvas().Draw(-(tile.X & mask) * part, -(tile.Y & mask) * part, *picture);
    auto enlarged = std::make_shared<TBitmap>();
    enlarged->SetWidth(tile_size_);
    enlarged->SetHeight(tile_size_);
    enlarged->Canvas().StretchDraw(TRect{0, 0, tile_size_, tile_size_}, piece);
    TTileAnswer answer = FromCache(std::string());
    answer.Picture = std::move(enlarged);
    std::lock_guard lock(shallower_mutex_);
    ++shallower_counts_[{above.Depth(), tile.Depth()}];
    return answer;
  }
  return std::nullopt;
}

std::string TCachedSource::StoreFailure() const {
  {
    std::lock_guard lock(store_mutex_);
    if (!store_failure_.empty()) return store_failure_;
  }
  return cache_.Trouble();
}

template <class TWrite>
void TCachedSource::Store(TWrite write) {
  {
    std::lock_guard lock(store_mutex_);
    if (!store_failure_.empty()) return;
  }
  try {
    write();
  } catch (const ECacheError& e) {
    if (!e.CannotWrite()) throw;
    std::lock_guard lock(store_mutex_);
    if (store_failure_.empty()) store_failure_ = e.what();
  }
}

void TCachedSource::Prepare(const std::vector<TTileId>& tiles, std::stop_token stop) {
  network_.Prepare(tiles, std::move(stop));
}

TTileAnswer TCachedSource::DamagedCopy() const {
  TTileAnswer missing;
  const char* what = cache_.ReadOnly() ? "(kept: this run only reads the cache)" : "(removed)";
  missing.Failure = TTileFailure{"tile cache " + QuoteForMessage(cache_.Path().string()) +
                                     ": its copy of the tile does not decode " + what,
                                 -1, TFailureParty::Cache};
  return missing;
}

void TCachedSource::DropCopy(const TTileId& tile) {
  if (!cache_.ReadOnly()) Store([&] { cache_.Remove(tile); });
}

TTileAnswer TCachedSource::Fetch(const TTileRequest& request) {
  std::optional<TCachedTile> cached;
  try {
    cached = cache_.Get(request.Tile);
  } catch (const ECacheReadTimeout& e) {
    TTileAnswer missing;
    missing.Failure = TTileFailure{e.what(), -1, TFailureParty::Cache};
    return missing;
  }
  // Another tool, a disk error or an older satview may have left a row that
  // is no tile: it would fail every fill that draws it, so it goes, and the
  // tile counts as not stored. Only the cheap signs are looked at here: the
  // painter decodes the tile anyway and rejects a body that does not decode.
  if (cached && !LooksLikeWholeTile(cached->Bytes, accept_png_)) {
    DropCopy(request.Tile);
    if (offline_) return DamagedCopy();
    cached.reset();
  }
  if (offline_) {
    if (cached) return FromCache(std::move(cached->Bytes));
    if (shallower_) {
      if (std::optional<TTileAnswer> drawn = FromShallower(request.Tile)) return std::move(*drawn);
    }
    ++missing_;
    TTileAnswer missing;
    missing.Failure = TTileFailure{"not in the cache (offline)", -1, TFailureParty::NotInCache};
    return missing;
  }
  if (cached && cached->Fresh(Seconds(clock_()), default_life_)) return FromCache(std::move(cached->Bytes));
  return FetchBelow(request, std::move(cached));
}

std::optional<TTileAnswer> TCachedSource::Reject(const TTileRequest& request, const std::string& body) {
  std::optional<TCachedTile> cached;
  try {
    cached = cache_.Get(request.Tile);
  } catch (const ECacheReadTimeout&) {
    // Not readable now: the body cannot be told to be the cache's.
  }
  if (!cached || cached->Bytes != body) return network_.Reject(request, body);
  DropCopy(request.Tile);
  if (offline_) return DamagedCopy();
  TTileRequest again = request;
  again.Validators.clear();
  return FetchBelow(again, std::nullopt);
}

TTileAnswer TCachedSource::FetchBelow(const TTileRequest& request, std::optional<TCachedTile> cached) {
  TTileAnswer answer = AskBelow(request, std::move(cached));
  ++below_->Asked;
  if (answer.Arrived) below_->Bytes += answer.Body.size();
  return answer;
}

TTileAnswer TCachedSource::AskBelow(const TTileRequest& request, std::optional<TCachedTile> cached) {
  TTileRequest network = request;
  if (cached) {
    if (!cached->Freshness.ETag.empty())
      network.Validators.emplace_back("If-None-Match", cached->Freshness.ETag);
    if (!cached->Freshness.LastModified.empty())
      network.Validators.emplace_back("If-Modified-Since", cached->Freshness.LastModified);
  }
  TTileAnswer answer = network_.Fetch(network);
  const TCacheTime fetchedAt = Seconds(clock_());
  if (answer.Status == 304 && cached) {
    Store([&] { cache_.Refresh(request.Tile, ParseFreshness(answer.Freshness, fetchedAt)); });
    // The service was asked: the answer owes the pause, though its body is
    // the cache's.
    TTileAnswer confirmed = FromCache(std::move(cached->Bytes));
    confirmed.FromCache = false;
    confirmed.Origin = std::move(answer.Origin);
    return confirmed;
  }
  // A body that is cut short or does not decode is still handed on, so the
  // fill treats it as it would without a cache; it is only never kept.
  if (!answer.Arrived) return answer;
  std::shared_ptr<TGraphic> picture = DecodeWholeTile(answer.Body, accept_png_);
  if (!picture) return answer;
  Store([&] { cache_.Put(request.Tile, answer.Body, ParseFreshness(answer.Freshness, fetchedAt)); });
  // Handed up only at a tile's size: answers wait to be drawn in numbers
  // (fetched ahead), and a larger picture from a peer would hold more memory
  // than its body did. The caller then decodes it itself.
  if (pictures_of_any_size_ || int64_t{picture->Width()} * picture->Height() <= tile_pixels_)
    answer.Picture = std::move(picture);
  return answer;
}

}  // namespace satview
