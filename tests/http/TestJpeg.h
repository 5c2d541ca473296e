#pragma once

#include <string>

// A baseline colour JPEG of the given size (a plain gradient), for answers
// that must carry a real tile.
std::string MakeTestJpeg(int width, int height);
