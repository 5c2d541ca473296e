/*
 * Turns bookmarks into lines of text and back, and keeps them in a file. ReadBookmarks loads the
 * file within a size limit and leaves the checks of its contents to ParseBookmarksText, which
 * throws at the first bad line instead of skipping it, so a caller gets the full list or none.
 * WriteBookmarks takes its text from BookmarksText, which writes names and areas as they are, so
 * they must already meet the parser's rules to be readable again.
 */
#include "view/Bookmarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/FileDescriptor.h"

namespace satview {

namespace {

[[noreturn]] void Fail(std::string_view source, size_t line, const std::string& what) {
  throw EBookmarksError(std::string(source) + ":" + std::to_string(line) + ": " + what);
}

// Bytes are taken as unsigned, so those of UTF-8 letters, 0x80 and up, do not turn negative and
// count as below 0x20.
bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool ParseNumber(std::string_view field, double& value) {
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops at the first character it cannot use, so the end must match: "12x" and "1 "
  // fail. It does read "inf" and "nan", which isfinite refuses.
  return !field.empty() && ec == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

void AppendShortest(std::string& out, double value) {
  char buffer[64];
  // The shortest text that reads back as the same double, in the C locale.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec == std::errc()) out.append(buffer, end);
}

std::string Reason(const std::string& path, const std::string& what) { return path + ": " + what; }

}  // namespace

std::string BookmarksPath(const TEnvLookup& Env) {
  const std::string settings = DefaultSettingsPath(Env);
  if (settings.empty()) return {};
  return std::filesystem::path(settings).parent_path().string() + "/bookmarks";
}

std::vector<TBookmark> ParseBookmarksText(std::string_view Text, std::string_view SourceName) {
  if (Text.size() > kBookmarksFileMax)
    throw EBookmarksError(std::string(SourceName) + ": the file is too large");
  std::vector<TBookmark> bookmarks;
  size_t number = 0;
  while (!Text.empty()) {
    const size_t end = Text.find('\n');
    std::string_view line = Text.substr(0, end);
    Text.remove_prefix(end == std::string_view::npos ? Text.size() : end + 1);
    // Counted before empty lines are skipped, so that errors name the line an editor shows.
    ++number;
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) Fail(SourceName, number, "expected W,S,E,N, a tab and a name");
    double v[4];
    std::string_view area = line.substr(0, tab);
    for (int i = 0; i < 4; ++i) {
      // The fourth field takes all that is left, so with 1,2,3,4,5 it is "4,5" and ParseNumber
      // refuses it.
      const size_t comma = i < 3 ? area.find(',') : area.size();
      if (comma == std::string_view::npos || !ParseNumber(area.substr(0, comma), v[i]))
        Fail(SourceName, number, "expected W,S,E,N, a tab and a name");
      area.remove_prefix(i < 3 ? comma + 1 : area.size());
    }
    const TGeoRect rect{v[0], v[1], v[2], v[3]};
    // An area across the 180th meridian, such as 170,-10,-170,10, has West above East and is
    // refused.
    if (!(rect.West < rect.East && rect.South < rect.North) || rect.West < -180 || rect.East > 180 ||
        rect.South < -90 || rect.North > 90)
      Fail(SourceName, number, "the area is not inside the world with West < East and South < North");
    const std::string_view name = line.substr(tab + 1);
    if (name.empty() || name.size() > kBookmarkNameMax || HasControl(name) ||
        name.find_first_not_of(' ') == std::string_view::npos)
      Fail(SourceName, number, "a name is 1 to 200 bytes without control characters");
    // Tested before adding: the 1000th bookmark is kept, the next one throws.
    if (bookmarks.size() == kBookmarksMax) Fail(SourceName, number, "more than 1000 bookmarks");
    bookmarks.push_back({std::string(name), rect});
  }
  return bookmarks;
}

std::string BookmarksText(const std::vector<TBookmark>& Bookmarks) {
  std::string text;
  for (const TBookmark& b : Bookmarks) {
    AppendShortest(text, b.Area.West);
    text += ',';
    AppendShortest(text, b.Area.South);
    text += ',';
    AppendShortest(text, b.Area.East);
    text += ',';
    AppendShortest(text, b.Area.North);
    text += '\t';
    text += b.Name;
    text += '\n';
  }
  return text;
}

std::vector<TBookmark> ReadBookmarks(const std::string& Path) {
  // O_NONBLOCK keeps open from waiting for a writer when Path is a FIFO, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the S_ISREG check then refuses both.
  TFileDescriptor fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return {};
    throw EBookmarksError(Reason(Path, std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw EBookmarksError(Reason(Path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) throw EBookmarksError(Reason(Path, "not a regular file"));
  if (static_cast<unsigned long long>(st.st_size) > kBookmarksFileMax)
    throw EBookmarksError(Reason(Path, "the file is too large"));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EBookmarksError(Reason(Path, std::strerror(errno)));
    if (got == 0) break;
    // The file may have grown since fstat, so the limit is also held against the bytes actually
    // read.
    if (text.size() + static_cast<size_t>(got) > kBookmarksFileMax)
      throw EBookmarksError(Reason(Path, "the file is too large"));
    text.append(buffer, static_cast<size_t>(got));
  }
  return ParseBookmarksText(text, Path);
}

void WriteBookmarks(const std::string& Path, const std::vector<TBookmark>& Bookmarks) {
  const std::filesystem::path path(Path);
  const std::filesystem::path folder = path.parent_path();
  // mkdir makes only the last folder; when its parents are missing too, create_directories makes
  // the whole chain. An existing folder gives EEXIST and keeps its mode.
  if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw EBookmarksError(Reason(folder.string(), ec.message()));
    ::chmod(folder.c_str(), 0700);
  }
  std::string temporary = Path + ".XXXXXX";
  // mkstemp writes the chosen name over the X's in temporary, so TRemove must copy it afterwards.
  TFileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.Get() < 0) throw EBookmarksError(Reason(Path, std::string("cannot write: ") + std::strerror(errno)));
  // Removed on every path but the rename's success.
  struct TRemove {
    std::string Name;
    bool Keep = false;
    ~TRemove() {
      if (!Keep) ::unlink(Name.c_str());
    }
  } remove{temporary};
  const std::string text = BookmarksText(Bookmarks);
  size_t done = 0;
  // write may take fewer bytes than asked, so each round goes on from done.
  while (done < text.size()) {
    const ssize_t put = ::write(fd.Get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw EBookmarksError(Reason(Path, std::string("cannot write: ") + std::strerror(errno)));
    done += static_cast<size_t>(put);
  }
  // Flushed before the rename, or a crash could leave Path naming a file whose data never reached
  // the disk.
  if (::fsync(fd.Get()) != 0)
    throw EBookmarksError(Reason(Path, std::string("cannot write: ") + std::strerror(errno)));
  if (::rename(temporary.c_str(), Path.c_str()) != 0)
    throw EBookmarksError(Reason(Path, std::string("cannot write: ") + std::strerror(errno)));
  remove.Keep = true;
}

}  // namespace satview
