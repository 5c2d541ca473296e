#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TMemoryStream;

// Where the answer's bytes come from: a socket in the client, a buffer in tests.
class THttpByteSource {
 public:
  virtual ~THttpByteSource() = default;
  // Reads at least one and at most capacity bytes into buffer; returns 0 once
  // the peer has closed. Raises EHttpError on a network failure or time-out.
  virtual size_t ReadSome(uint8_t* buffer, size_t capacity) = 0;
};

// What the reader keeps in memory at most. A tile is far smaller than the body
// limit; the limits only stop a hostile or broken peer from exhausting memory.
inline constexpr size_t kHttpMaxLineLength = 64 * 1024;     // status, header, chunk-size line
inline constexpr size_t kHttpMaxHeaderLines = 100;          // per answer, interim answers included
inline constexpr uint64_t kHttpMaxBodySize = 64ull << 20;   // bytes

struct THttpLimits {
  size_t MaxLineLength = kHttpMaxLineLength;
  size_t MaxHeaderLines = kHttpMaxHeaderLines;
  uint64_t MaxBodySize = kHttpMaxBodySize;
};

// Parses one HTTP/1.1 answer from a byte source.
//
// The status code is the second word of the status line (ParseHttpStatusCode),
// and -1 until a status line arrived. Interim 100 answers are skipped. A 2xx answer without a
// Location header writes its body into the stream; any other answer has its body
// read and thrown away and raises EHttpProtocolError. Every other failure
// (close before a status line, a limit passed, a malformed chunk) raises
// EHttpError; what was written to the stream before the failure stays there.
class THttpResponseReader {
 public:
  explicit THttpResponseReader(THttpByteSource& source, THttpLimits limits = {});

  void Read(TMemoryStream& body);

  int StatusCode() const { return status_code_; }
  // True when the answer carried a body that went to waste instead of the
  // stream because of its status or a Location header.
  bool BodyDiscarded() const { return body_discarded_; }
  const std::string& StatusLine() const { return status_line_; }
  // The header of the final answer with that name (case-insensitive), or null.
  const std::string* Header(std::string_view name) const;

 private:
  bool Fill();
  bool ReadLine(std::string& line);
  void ReadHead();
  void ReadBody(TMemoryStream* sink);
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

  int status_code_ = -1;
  std::string status_line_;
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t header_lines_ = 0;
  uint64_t body_size_ = 0;
  bool body_discarded_ = false;
};

// The status code of a status line: the word after the first blank (further
// blanks skipped) as a decimal integer, or -1 when it is missing or not one.
int ParseHttpStatusCode(std::string_view status_line);
