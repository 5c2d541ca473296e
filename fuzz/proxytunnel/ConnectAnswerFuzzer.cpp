// The proxy's answer to CONNECT, from any bytes. Reading it must take the
// bytes one at a time and stop right after the head, so that the server's
// TLS bytes behind it stay in the socket; it either gives a head whose
// status line ends where the reading stopped or raises an answer error,
// within the line and header limits. Anything else (another exception, a
// crash, a sanitizer report) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/HttpErrors.h"
#include "platform/HttpResponseReader.h"
#include "platform/ProxyTunnel.h"

using namespace satview;

namespace {

class TFuzzSource : public THttpByteSource {
 public:
  TFuzzSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t ReadSome(uint8_t* buffer, size_t capacity) override {
    // More than one byte at a time could take the server's bytes.
    if (capacity != 1) std::abort();
    if (position_ == size_) return 0;
    *buffer = data_[position_++];
    return 1;
  }
  size_t Position() const { return position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small limits, so that the fuzzer reaches them.
  THttpLimits limits;
  limits.MaxLineLength = 256;
  limits.MaxHeaderLines = 8;
  TFuzzSource source(data, size);
  uint64_t read = 0;
  try {
    const THttpResponseHead head = ReadConnectAnswer(source, limits, read);
    // The head ends with an empty line, and nothing after it was taken.
    const std::string_view taken(reinterpret_cast<const char*>(data), source.Position());
    if (!taken.ends_with("\n")) std::abort();
    if (head.StatusLine.size() > limits.MaxLineLength || head.Headers.size() > limits.MaxHeaderLines) std::abort();
  } catch (const EHttpAnswerError&) {
  }
  if (read != source.Position()) std::abort();
  return 0;
}
