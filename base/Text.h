#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace satview {

// Small text helpers shared by the settings, the HTTP client and the tools.

// True for the C0 control characters and DEL.
bool IsControlChar(unsigned char c);
bool HasControlChar(std::string_view text);

// Drops every character up to and including the blank (control characters
// too) at both ends, as the platform's Trim does.
std::string_view Trim(std::string_view text);

// Drops the characters of `chars` at both ends.
std::string_view TrimChars(std::string_view text, std::string_view chars);

// Equal when ASCII letters are compared without their case (protocol words
// such as header names and the URL scheme; other bytes compare as they are).
bool EqualsNoCase(std::string_view a, std::string_view b);

// The value of an ASCII hexadecimal digit (either case); -1 for any other byte.
int HexDigitValue(char c);

// "64 KiB", "16 MiB", "100 bytes": a size limit as a person would write it.
std::string SizeForMessage(uint64_t bytes);

// text between single quotes with control characters written as \xHH, so that
// a stray CR or escape sequence inside a message cannot rewrite what the user
// reads.
std::string QuoteForMessage(std::string_view text);

}  // namespace satview
