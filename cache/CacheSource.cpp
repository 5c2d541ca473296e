#include "cache/CacheSource.h"

#include <cstdint>

namespace satview {

namespace {

constexpr size_t kMaxSlugLength = 64;

bool IsSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// 64-bit FNV-1a: fixed by its definition, unlike std::hash, so a cache keeps
// its name across builds, compilers and machines.
uint64_t Fnv1a64(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Where the authority (user-info, host, port) starts and ends in `source`:
// after "scheme://" when there is one, else from the start; up to the first
// '/', '?' or '#'.
std::pair<size_t, size_t> Authority(std::string_view source) {
  size_t begin = 0;
  const size_t scheme = source.find("://");
  if (scheme != std::string_view::npos &&
      source.substr(0, scheme).find_first_of("/?#") == std::string_view::npos)
    begin = scheme + 3;
  size_t end = source.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = source.size();
  return {begin, end};
}

}  // namespace

std::string CacheSourceKey(std::string_view source) {
  const auto [begin, end] = Authority(source);
  // The host follows the last '@': user-info may itself hold an '@' typed
  // unescaped in a password.
  const size_t at = source.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::string(source);
  std::string key(source.substr(0, begin));
  key += source.substr(begin + at + 1);
  return key;
}

std::string CacheSourceKeyForHost(std::string_view tileServerHost) {
  return CacheSourceKey("http://" + std::string(tileServerHost) + "/kh?n=404&v=9&t={q}");
}

std::string CacheFileName(std::string_view sourceKey) {
  const std::string key = CacheSourceKey(sourceKey);
  const auto [begin, end] = Authority(key);
  (void)end;
  std::string slug;
  for (char c : std::string_view(key).substr(begin)) {
    if (slug.size() >= kMaxSlugLength) break;
    const char safe = IsSafe(c) ? c : '_';
    if (safe == '_' && !slug.empty() && slug.back() == '_') continue;
    slug += safe;
  }
  // A leading dot would hide the file or make "." and ".."; trailing
  // punctuation only makes the name harder to read.
  const size_t first = slug.find_first_not_of("._-");
  slug = first == std::string::npos ? std::string() : slug.substr(first);
  while (!slug.empty() && (slug.back() == '_' || slug.back() == '-' || slug.back() == '.')) slug.pop_back();
  if (slug.empty()) slug = "tiles";

  static const char kHex[] = "0123456789abcdef";
  const uint64_t hash = Fnv1a64(key);
  std::string digits(16, '0');
  for (int i = 0; i < 16; ++i) digits[15 - i] = kHex[(hash >> (4 * i)) & 15];
  return slug + "-" + digits + ".mbtiles";
}

}  // namespace satview
