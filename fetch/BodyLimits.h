#pragma once

#include <algorithm>
#include <cstdint>

namespace satview {

// The largest tile body taken. A tile is 256 x 256 (a few tens of kB); the
// largest a template's service may send is 2048 x 2048, which as a JPEG of any
// quality stays well below this, and as a PNG of a photograph comes close.
// Anything larger is a missing tile ("answer too large"), so that a peer
// sending without end costs bounded memory.
inline constexpr uint64_t kTileMaxBodySize = 16ull << 20;

// The bodies all connections of one fill may hold while they arrive: each
// connection's limit is this shared out, never more than kTileMaxBodySize
// (16 MiB up to 8 connections, 8 MiB with 16).
inline constexpr uint64_t kFillBodyBudget = 128ull << 20;

// The body limit of each of connections requests at once.
inline uint64_t TileBodyLimit(int connections) {
  return std::min(kTileMaxBodySize, kFillBodyBudget / static_cast<uint64_t>(std::max(connections, 1)));
}

}  // namespace satview
