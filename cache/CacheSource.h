#pragma once

#include <string>
#include <string_view>

namespace satview {

// A tile source's key is what the cache is named after and what its file
// records as its owner: a URL template such as
// "https://tiles.example.com/{z}/{x}/{y}.png", or the built-in quadtree-key
// form of a tile server host.

// "http://HOST/kh?n=404&v=9&t={q}": the key of the built-in request form for a
// tile server given as host or host:port. Any user-info is dropped.
std::string CacheSourceKeyForHost(std::string_view tileServerHost);

// The source without user-info ("user:password@" before the host), so that no
// credentials ever reach a file name or the cache file.
std::string CacheSourceKey(std::string_view source);

// A file name for the source's cache: a readable part made only of
// [A-Za-z0-9._-] from the source's host and path, a dash, 16 hexadecimal digits
// of a fixed hash of the whole key (without user-info), and ".mbtiles". It
// never starts with a dot, never holds a slash or a NUL, stays under 100
// characters, and does not change between versions or machines.
std::string CacheFileName(std::string_view sourceKey);

}  // namespace satview
