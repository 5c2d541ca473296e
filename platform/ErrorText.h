#pragma once

#include <string>
#include <string_view>

// The message of an error as the user sees it: "." is appended when the text
// is not empty and its last character sorts after "." (bytes compared
// unsigned, so any non-ASCII ending gets one too).
std::string ErrorText(std::string_view message);
