#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "platform/HttpErrors.h"

namespace satview {

class TMemoryStream;

// A failure of the answer itself, sorted by what it means for the caller: the
// peer stopped sending (what came may still be used), one of our limits was
// passed, or the answer cannot be read. what() says it in plain words.
class EHttpAnswerError : public EHttpError {
 public:
  enum class TKind { ClosedEarly, Limit, Malformed };
  EHttpAnswerError(TKind kind, const std::string& message) : EHttpError(message), kind_(kind) {}
  TKind Kind() const { return kind_; }

 private:
  TKind kind_;
};

// Raised by a byte source whose time limit passed before the peer sent more.
class EHttpTimeout : public EHttpError {
 public:
  using EHttpError::EHttpError;
};

// Where the answer's bytes come from: a socket in the client, a buffer in tests.
class THttpByteSource {
 public:
  virtual ~THttpByteSource() = default;
  // Reads at least one and at most capacity bytes into buffer; returns 0 once
  // the peer has closed. Raises EHttpError on a network failure, EHttpTimeout
  // (or ETlsError) on a time-out.
  virtual size_t ReadSome(uint8_t* buffer, size_t capacity) = 0;
};

// What the reader keeps in memory at most. A tile is far smaller than the body
// limit; the limits only stop a hostile or broken peer from exhausting memory.
inline constexpr size_t kHttpMaxLineLength = 64 * 1024;    // status, header, chunk-size line
inline constexpr size_t kHttpMaxHeaderLines = 100;         // per answer, interim answers included
inline constexpr uint64_t kHttpMaxBodySize = 64ull << 20;  // bytes

struct THttpLimits {
  size_t MaxLineLength = kHttpMaxLineLength;
  size_t MaxHeaderLines = kHttpMaxHeaderLines;
  uint64_t MaxBodySize = kHttpMaxBodySize;
};

// What the head of an answer said.
struct THttpResponseHead {
  // The second word of the status line (ParseHttpStatusCode); -1 until a
  // status line arrived or when it holds no number.
  int StatusCode = -1;
  std::string StatusLine;
  std::vector<std::pair<std::string, std::string>> Headers;  // name and value, blanks trimmed

  // The first header with that name (case-insensitive), or null.
  const std::string* Header(std::string_view name) const;
  bool HasLocation() const { return Header("Location") != nullptr; }
};

// Parses one HTTP/1.1 answer from a byte source: the head (interim 100
// answers skipped) and then the body as its head frames it. It judges nothing:
// whether a status is a success, and whether its body is wanted, is the
// caller's decision. Every failure of the answer (close before a status line,
// a limit passed, a malformed chunk) raises EHttpAnswerError, a failure of the
// source whatever it raises; what was written to the stream before the failure
// stays there.
class THttpResponseReader {
 public:
  explicit THttpResponseReader(THttpByteSource& source, THttpLimits limits = {});

  // Reads up to the end of the final answer's head. Head() shows what arrived
  // so far when it raises.
  const THttpResponseHead& ReadHead();
  // Reads the body framed by the head into sink, or reads and drops it when
  // sink is null; the body limit counts it either way.
  void ReadBody(TMemoryStream* sink);

  const THttpResponseHead& Head() const { return head_; }
  // Bytes taken from the source so far.
  uint64_t BytesRead() const { return bytes_read_; }
  // True when ReadBody ended at the peer's close before the length its head
  // announced: the body is what came.
  bool CutShort() const { return cut_short_; }
  // True when ReadBody ended where the head's framing (a length, the last
  // chunk, a status without a body) said, not at the peer's close, and no
  // byte beyond the answer has been read: the connection may carry another
  // exchange.
  bool EndedByFraming() const { return framed_ && !closed_ && begin_ == end_; }

 private:
  bool Fill();
  bool ReadLine(std::string& line);
  void ReadFixed(uint64_t length, TMemoryStream* sink);
  void ReadChunked(TMemoryStream* sink);
  void ReadToClose(TMemoryStream* sink);
  void Deliver(TMemoryStream* sink, const uint8_t* data, size_t count);
  void CountHeaderLine();

  THttpByteSource& source_;
  THttpLimits limits_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool closed_ = false;

  THttpResponseHead head_;
  size_t header_lines_ = 0;
  uint64_t body_size_ = 0;
  uint64_t bytes_read_ = 0;
  bool cut_short_ = false;
  bool framed_ = false;
};

// The status code of a status line: the word after the first blank (further
// blanks skipped) as a decimal integer, or -1 when it is missing or not one.
int ParseHttpStatusCode(std::string_view status_line);

}  // namespace satview
