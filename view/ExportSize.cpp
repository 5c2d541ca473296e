/*
 * Reads an export size from text and writes it back. ParseExportSize splits at the multiplication
 * sign, or else at the first x, and hands both halves to ParseSide; any failure ends in Refuse,
 * which throws, so a partly read size never gets out.
 */
#include "view/ExportSize.h"

#include <charconv>

#include "render/FillPlan.h"

namespace satview {

namespace {

// Longer than any two sides with blanks: a pasted paragraph is refused whole
// rather than scanned.
constexpr size_t kTextMax = 64;

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool ParseSide(std::string_view text, int32_t& side) {
  text = Trimmed(text);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
  // from_chars stops at the first character that is no digit, so the end check turns down "12px";
  // a number too large for int32_t comes back as an error.
  return error == std::errc() && end == text.data() + text.size() && side >= 1 && side <= kMaxPictureSide;
}

[[noreturn]] void Refuse(std::string_view text) {
  throw EExportSize("the size is WxH, two whole numbers from 1 to " + std::to_string(kMaxPictureSide) +
                    (text.size() > kTextMax ? std::string() : ", got '" + std::string(text) + "'"));
}

}  // namespace

TExportSize ParseExportSize(std::string_view Text) {
  if (Text.size() > kTextMax) Refuse(Text);
  // The multiplication sign as UTF-8, and either case of the letter.
  constexpr std::string_view kTimes = "\xC3\x97";
  // "10x20x30" is cut after the 10 and refused, since "20x30" is no whole number.
  size_t at = Text.find(kTimes);
  size_t width = kTimes.size();
  if (at == std::string_view::npos) {
    at = Text.find_first_of("xX");
    width = 1;
  }
  TExportSize size;
  if (at == std::string_view::npos || !ParseSide(Text.substr(0, at), size.Width) ||
      !ParseSide(Text.substr(at + width), size.Height))
    Refuse(Text);
  return size;
}

std::string ExportSizeText(const TExportSize& Size) {
  return std::to_string(Size.Width) + "x" + std::to_string(Size.Height);
}

}  // namespace satview
