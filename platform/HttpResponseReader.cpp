#include "platform/HttpResponseReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "base/Errors.h"
#include "base/Text.h"
#include "platform/MemoryStream.h"

namespace satview {

namespace {

constexpr size_t kBufferSize = 16 * 1024;

using Kind = EHttpAnswerError::TKind;

EHttpAnswerError Closed(const std::string& what) { return EHttpAnswerError(Kind::ClosedEarly, what); }
EHttpAnswerError Malformed(const std::string& what) { return EHttpAnswerError(Kind::Malformed, what); }

EHttpAnswerError TooLarge(uint64_t limit) {
  return EHttpAnswerError(Kind::Limit, "answer too large (over " + SizeForMessage(limit) + ")");
}

std::string_view TrimBlanks(std::string_view s) { return TrimChars(s, " \t"); }

// Matches anywhere in the text, so "gzip, Chunked" contains "chunked".
bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualsNoCase(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The chunk size is the hex text up to the first blank; a chunk extension
// (";name=value") ends it as well and is ignored.
uint64_t ParseChunkSize(std::string_view line, uint64_t max_size) {
  const size_t end = line.find_first_of(" \t;");
  const std::string_view text = line.substr(0, end);
  if (text.empty()) throw Malformed("malformed chunk size in the answer");
  uint64_t size = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) throw Malformed("malformed chunk size in the answer");
    // Checked before the shift so that a long run of digits cannot wrap.
    if (size > (max_size >> 4)) throw TooLarge(max_size);
    size = (size << 4) | static_cast<uint64_t>(digit);
  }
  // The check in the loop lets the last digit overshoot: with a limit of 0x4000000, "4000001"
  // passes it at 0x400000 and ends as 0x4000001, which is refused here.
  if (size > max_size) throw TooLarge(max_size);
  return size;
}

// The whole text must be one decimal number that fits 64 bits: "12x", "10, 10" and an overflowing
// value all give false.
bool ParseContentLength(std::string_view text, uint64_t& length) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first < '0' || *first > '9') return false;
  auto [ptr, ec] = std::from_chars(first, last, length);
  return ec == std::errc() && ptr == last;
}

}  // namespace

// For "HTTP/1.1 200 OK" the blank is at 8, the word runs from 9 to 12 and gives 200; "200x" gives
// -1 because the number must fill the word.
int ParseHttpStatusCode(std::string_view status_line) {
  // The first word, up to the first blank, may be anything (even empty).
  size_t pos = status_line.find(' ');
  if (pos == std::string_view::npos) return -1;
  pos = status_line.find_first_not_of(' ', pos);
  if (pos == std::string_view::npos) return -1;
  size_t end = status_line.find(' ', pos);
  if (end == std::string_view::npos) end = status_line.size();
  const std::string_view word = status_line.substr(pos, end - pos);
  int code = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), code);
  if (ec != std::errc() || ptr != word.data() + word.size()) return -1;
  return code;
}

THttpResponseReader::THttpResponseReader(THttpByteSource& source, THttpLimits limits)
    : source_(source), limits_(limits), buffer_(kBufferSize) {}

const std::string* THttpResponseHead::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (EqualsNoCase(key, name)) return &value;
  }
  return nullptr;
}

// Callers have used up the window before they call, so the rewind to 0 offers the source the whole
// buffer. A close is remembered in closed_, and the source is not asked again after it.
bool THttpResponseReader::Fill() {
  if (closed_) return false;
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const size_t n = source_.ReadSome(buffer_.data() + end_, buffer_.size() - end_);
  if (n == 0) {
    closed_ = true;
    return false;
  }
  bytes_read_ += n;
  end_ += n;
  return true;
}

// One line up to LF, a trailing CR dropped. False when the peer closed before
// the LF (a partial line counts as no line).
bool THttpResponseReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    const uint8_t* first = buffer_.data() + begin_;
    const uint8_t* last = buffer_.data() + end_;
    const uint8_t* lf = std::find(first, last, uint8_t{'\n'});
    const size_t take = static_cast<size_t>(lf - first);
    if (take > limits_.MaxLineLength - line.size())
      throw EHttpAnswerError(Kind::Limit,
                             "header line too long (over " + SizeForMessage(limits_.MaxLineLength) + ")");
    line.append(reinterpret_cast<const char*>(first), take);
    if (lf != last) {
      begin_ += take + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    begin_ = end_;
    if (!Fill()) return false;
  }
}

void THttpResponseReader::CountHeaderLine() {
  if (++header_lines_ > limits_.MaxHeaderLines)
    throw EHttpAnswerError(Kind::Limit,
                           "too many header lines (over " + std::to_string(limits_.MaxHeaderLines) + ")");
}

const THttpResponseHead& THttpResponseReader::ReadHead() {
  bool interim = false;
  std::string line;
  for (;;) {
    if (!ReadLine(line)) throw Closed("the connection was closed before a status line");
    if (interim) CountHeaderLine();
    head_.StatusLine = line;
    head_.StatusCode = ParseHttpStatusCode(head_.StatusLine);
    head_.Headers.clear();
    for (;;) {
      if (!ReadLine(line)) throw Closed("the connection was closed inside the header");
      if (line.empty()) break;
      CountHeaderLine();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      head_.Headers.emplace_back(std::string(TrimBlanks(std::string_view(line).substr(0, colon))),
                                 std::string(TrimBlanks(std::string_view(line).substr(colon + 1))));
    }
    if (head_.StatusCode != 100) return head_;
    interim = true;
  }
}

void THttpResponseReader::Deliver(TMemoryStream* sink, const uint8_t* data, size_t count) {
  // Keeps exactly the bytes up to the limit, so that the outcome does not
  // depend on how the answer was split into reads.
  const uint64_t room = limits_.MaxBodySize - body_size_;
  // With a limit of 10 and 8 bytes already taken, a piece of 5 writes 2 and then raises.
  // body_size_ never passes the limit, so room cannot wrap.
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(count, room));
  body_size_ += kept;
  if (sink != nullptr) sink->Write(data, kept);
  if (kept < count) throw TooLarge(limits_.MaxBodySize);
}

void THttpResponseReader::ReadFixed(uint64_t length, TMemoryStream* sink) {
  while (length > 0) {
    if (begin_ == end_ && !Fill()) {
      // A close here is not raised, unlike in a chunked body: the bytes so far stay in the sink
      // and CutShort() tells the caller.
      cut_short_ = true;
      return;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, end_ - begin_));
    Deliver(sink, buffer_.data() + begin_, n);
    begin_ += n;
    length -= n;
  }
}

void THttpResponseReader::ReadChunked(TMemoryStream* sink) {
  std::string line;
  for (;;) {
    if (!ReadLine(line)) throw Closed("the connection was closed inside the body");
    uint64_t size = ParseChunkSize(line, limits_.MaxBodySize);
    if (size == 0) {
      // Trailer lines up to the empty line; a close here loses nothing.
      while (ReadLine(line)) {
        if (line.empty()) {
          framed_ = true;
          return;
        }
        CountHeaderLine();
      }
      // The last chunk was seen, so the body is complete, but framed_ stays false because the peer
      // closed before the empty line.
      return;
    }
    // Refuses a chunk that cannot fit before any of its data is read or written.
    if (size > limits_.MaxBodySize - body_size_) throw TooLarge(limits_.MaxBodySize);
    while (size > 0) {
      if (begin_ == end_ && !Fill()) throw Closed("the connection was closed inside the body");
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end_ - begin_));
      Deliver(sink, buffer_.data() + begin_, n);
      begin_ += n;
      size -= n;
    }
    // The line break after the chunk data reads as an empty line; text before it means that the
    // data ran past the announced size.
    if (!ReadLine(line)) throw Closed("the connection was closed inside the body");
    if (!line.empty()) throw Malformed("malformed chunk in the answer (data longer than its size)");
  }
}

void THttpResponseReader::ReadToClose(TMemoryStream* sink) {
  for (;;) {
    // The close is the normal end here, so framed_ stays false and the connection is not reported
    // as reusable.
    if (begin_ == end_ && !Fill()) return;
    Deliver(sink, buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
  }
}

void THttpResponseReader::ReadBody(TMemoryStream* sink) {
  // These statuses never carry a body, whatever the header says.
  const int code = head_.StatusCode;
  if (code == 204 || code == 304 || (code >= 100 && code < 200)) {
    framed_ = true;
    return;
  }

  bool has_length = false;
  uint64_t length = 0;
  for (const auto& [key, value] : head_.Headers) {
    if (!EqualsNoCase(key, "Content-Length")) continue;
    uint64_t this_length = 0;
    if (!ParseContentLength(value, this_length)) throw Malformed("unreadable Content-Length in the answer");
    if (has_length && this_length != length)
      throw Malformed("conflicting Content-Length headers in the answer");
    has_length = true;
    length = this_length;
  }
  if (has_length) {
    if (length > limits_.MaxBodySize) throw TooLarge(limits_.MaxBodySize);
    ReadFixed(length, sink);
    framed_ = !cut_short_;
    return;
  }
  const std::string* encoding = head_.Header("Transfer-Encoding");
  if (encoding != nullptr && ContainsNoCase(*encoding, "chunked")) {
    ReadChunked(sink);
    return;
  }
  ReadToClose(sink);
}

}  // namespace satview
