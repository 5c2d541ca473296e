#pragma once

#include <string>
#include <string_view>

namespace satview {

// Standard Base64 (RFC 4648: "+" and "/", "=" padding, no line breaks).
std::string Base64Encode(std::string_view bytes);

}  // namespace satview
