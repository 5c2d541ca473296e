// Feeds arbitrary bytes to the client's answer handling (the response reader
// and the client's rule for which bodies it keeps) as the peer's answer. The
// first byte picks the limits and how many of the next bytes are read sizes;
// the rest is the answer. The same answer is also read whole, and both reads
// must end the same way: the outcome may not depend on how the bytes arrive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "platform/HttpClient.h"
#include "platform/HttpResponseReader.h"
#include "platform/MemoryStream.h"

using namespace satview;

namespace {

class SplitSource : public THttpByteSource {
 public:
  SplitSource(const uint8_t* data, size_t size, std::vector<size_t> sizes)
      : data_(data), size_(size), sizes_(std::move(sizes)) {}

  size_t ReadSome(uint8_t* buffer, size_t capacity) override {
    if (pos_ == size_) return 0;
    size_t n = sizes_.empty() ? size_ : sizes_[reads_++ % sizes_.size()];
    n = std::min({n, capacity, size_ - pos_});
    std::copy_n(data_ + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  std::vector<size_t> sizes_;
  size_t pos_ = 0;
  size_t reads_ = 0;
};

struct Outcome {
  int code;
  int fails;  // 0 none, 1 EHttpError, 2 EHttpProtocolError
  bool discarded;
  std::string body;
  bool operator==(const Outcome&) const = default;
};

Outcome Read(const uint8_t* data, size_t size, std::vector<size_t> sizes, const THttpLimits& limits) {
  SplitSource source(data, size, std::move(sizes));
  TIdHTTP http;
  http.Limits = limits;
  TMemoryStream body;
  int fails = 0;
  try {
    http.ReadAnswer(source, body);
  } catch (const EHttpProtocolError& e) {
    if (e.ErrorCode() != http.ResponseCode()) std::abort();
    fails = 2;
  } catch (const EHttpError&) {
    fails = 1;
  }
  if (static_cast<uint64_t>(body.Size()) > limits.MaxBodySize) std::abort();
  if (fails == 0 && (http.ResponseCode() < 200 || http.ResponseCode() > 299 || http.BodyDiscarded()))
    std::abort();
  if (http.BodyDiscarded() && body.Size() != 0) std::abort();
  // Complete only without an error; every other outcome says why; only a 2xx
  // answer can be cut short and still count.
  const THttpOutcome outcome = http.Outcome();
  if ((outcome == THttpOutcome::Complete) !=
          (fails == 0 && http.LastFailure().Kind == THttpFailure::TKind::None) &&
      !(fails == 0 && outcome == THttpOutcome::CutShort))
    std::abort();
  if (outcome != THttpOutcome::Complete && http.LastFailure().Reason.empty()) std::abort();
  if (outcome == THttpOutcome::CutShort && (http.ResponseCode() < 200 || http.ResponseCode() > 299))
    std::abort();
  return {http.ResponseCode(), fails, http.BodyDiscarded(),
          std::string(reinterpret_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size()))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  // Small limits now and then, so that inputs of a few KiB reach them.
  THttpLimits limits;
  if (control & 0x80) limits = THttpLimits{64, 4, 100};
  std::vector<size_t> sizes;
  const size_t count = std::min<size_t>(control & 0x0F, size);
  for (size_t i = 0; i < count; ++i) sizes.push_back(size_t{data[i]} + 1);
  data += count;
  size -= count;

  const Outcome split = Read(data, size, sizes, limits);
  const Outcome whole = Read(data, size, {}, limits);
  if (!(split == whole)) std::abort();
  (void)ParseHttpStatusCode(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
