#pragma once

#include <filesystem>
#include <string_view>

namespace satview {

// The verdict "this cache file is damaged", kept beside the file (FILE-damaged,
// like SQLite's own FILE-wal) since nothing may be written into the file
// itself. While the mark is there every run opens the file only for reading;
// "satview cache check" removes it when the file reads sound, and "satview
// cache clear" removes it with the file.

std::filesystem::path DamageMarkOf(const std::filesystem::path& cacheFile);

// Leaves the mark, with Why as its text for whoever looks; never throws (a
// mark that cannot be made only loses the memory of the verdict).
void MarkDamaged(const std::filesystem::path& cacheFile, std::string_view why) noexcept;

bool IsMarkedDamaged(const std::filesystem::path& cacheFile);

// Removes the mark; never throws.
void ClearDamageMark(const std::filesystem::path& cacheFile) noexcept;

}  // namespace satview
