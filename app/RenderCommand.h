#pragma once

#include <string>
#include <vector>

// "satview render ...": fills a picture without a window and writes it as PNG.
// args are the arguments after "render" (settings flags already taken out).
// Returns the process exit status.
int RunRenderCommand(const std::vector<std::string>& args);
