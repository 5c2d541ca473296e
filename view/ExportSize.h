#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace satview {

// The size an export of the map is written at, as the export dialog takes
// it: "WxH" ("W x H", "W×H" and blanks around the numbers too), each side a
// whole number from 1 to the longest side a picture may have.
struct TExportSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// Why a size text was refused; what() is one line for the user.
class EExportSize : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TExportSize ParseExportSize(std::string_view Text);

// The text ParseExportSize takes back: "1024x684".
std::string ExportSizeText(const TExportSize& Size);

}  // namespace satview
