#pragma once

#include <cstdint>

class QWidget;

namespace satview {

// The platform's button-face colour, 0xFFRRGGBB like a TBitmap pixel.
inline constexpr uint32_t clBtnFace = 0xFFF0F0F0u;

// The stored layout is in pixels for a font whose text is this many pixels high.
inline constexpr int kDesignTextHeight = 13;
inline constexpr const char* kFormFontFamily = "MS Sans Serif";
inline constexpr int kFormFontPixelSize = 11;

// number * numerator / denominator with a 64-bit intermediate, rounded to the
// nearest integer, halves away from zero; -1 when denominator is 0 or the
// result does not fit in 32 bits.
int MulDiv(int number, int numerator, int denominator);

// Scales the size of form and the position and size of every control in it by
// textHeight / kDesignTextHeight. The form's own position stays.
void ScaleForTextHeight(QWidget& form, int textHeight);

// Window colour, font, and scaling for the font's measured text height.
void ApplyFormStyle(QWidget& form);

}  // namespace satview
