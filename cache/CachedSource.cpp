#include "cache/CachedSource.h"

#include <exception>
#include <utility>

#include "fetch/TileDecoder.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/PngImage.h"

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

}  // namespace

bool IsWholeDecodableJpeg(const std::string& body) {
  if (body.size() < 4 || body.compare(body.size() - 2, 2, "\xFF\xD9") != 0) return false;
  try {
    TJPEGImage image;
    LoadTileBody(image, body);
    TBitmap pixels;
    pixels.SetWidth(image.Width());
    pixels.SetHeight(image.Height());
    pixels.Canvas().Draw(0, 0, image);
    return !image.Empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool IsWholeDecodableTile(const std::string& body, bool acceptPng) {
  // The IEND chunk: length 0, its type, and the CRC of the type.
  static constexpr std::string_view kPngEnd{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};
  if (!acceptPng || !HasPngSignature(reinterpret_cast<const uint8_t*>(body.data()), body.size()))
    return IsWholeDecodableJpeg(body);
  if (body.size() < kPngEnd.size() || body.compare(body.size() - kPngEnd.size(), kPngEnd.size(), kPngEnd) != 0)
    return false;
  try {
    return DecodePng(reinterpret_cast<const uint8_t*>(body.data()), body.size()) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

TCachedSource::TCachedSource(TTileCache& cache, TTileSource& network, bool offline, TCacheClock clock,
                             bool acceptPng, std::chrono::seconds defaultLife)
    : cache_(cache),
      network_(network),
      offline_(offline),
      clock_(std::move(clock)),
      accept_png_(acceptPng),
      default_life_(defaultLife) {}

std::string TCachedSource::StoreFailure() const {
  std::lock_guard lock(store_mutex_);
  return store_failure_;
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

TTileAnswer TCachedSource::Fetch(const TTileRequest& request) {
  std::optional<TCachedTile> cached = cache_.Get(request.Tile);
  // Another tool, a disk error or an older satview may have left a row that
  // is no tile: it would fail every fill that draws it, so it goes, and the
  // tile counts as not stored.
  if (cached && !IsWholeDecodableTile(cached->Bytes, accept_png_)) {
    Store([&] { cache_.Remove(request.Tile); });
    cached.reset();
  }
  if (offline_) {
    if (cached) return FromCache(std::move(cached->Bytes));
    ++missing_;
    TTileAnswer missing;
    missing.Failure = TTileFailure{"not in the cache (offline)", -1, TFailureParty::NotInCache};
    return missing;
  }
  if (cached && cached->Fresh(Seconds(clock_()), default_life_)) return FromCache(std::move(cached->Bytes));

  TTileRequest network = request;
  if (cached) {
    if (!cached->Freshness.ETag.empty()) network.Validators.emplace_back("If-None-Match", cached->Freshness.ETag);
    if (!cached->Freshness.LastModified.empty())
      network.Validators.emplace_back("If-Modified-Since", cached->Freshness.LastModified);
  }
  TTileAnswer answer = network_.Fetch(network);
  const TCacheTime fetchedAt = Seconds(clock_());
  if (answer.Status == 304 && cached) {
    Store([&] { cache_.Refresh(request.Tile, ParseFreshness(answer.Freshness, fetchedAt)); });
    // The bytes are the cache's, but the service was asked.
    TTileAnswer revalidated = FromCache(std::move(cached->Bytes));
    revalidated.FromCache = false;
    return revalidated;
  }
  // A body that is cut short or does not decode is still handed on, so the
  // fill treats it as it would without a cache; it is only never kept.
  if (answer.Arrived && IsWholeDecodableTile(answer.Body, accept_png_))
    Store([&] { cache_.Put(request.Tile, answer.Body, ParseFreshness(answer.Freshness, fetchedAt)); });
  return answer;
}

}  // namespace satview
