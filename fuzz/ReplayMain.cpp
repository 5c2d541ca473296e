// Runs a fuzz harness once over every file of the folders (or files) named on
// its command line, in name order, as the suite's replay of the harness's
// corpus: an input that once made the harness abort, or a sanitizer complain,
// does so again here. Ends with 0 when every input went through, 2 when an
// argument cannot be read or holds no input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Far above the inputs libFuzzer writes (4 KiB unless told otherwise): a
// bigger file is not a corpus entry.
constexpr std::uintmax_t kMaxInputBytes = 64u << 20;

bool ReadInput(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxInputBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && bytes.size() == size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg, error))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(arg, error)) {
      inputs.push_back(arg);
    }
    if (error || inputs.empty()) {
      std::fprintf(stderr, "%s: %s: no input to replay\n", argv[0], argv[i]);
      return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<uint8_t> bytes;
    for (const auto& input : inputs) {
      if (!ReadInput(input, bytes)) {
        std::fprintf(stderr, "%s: %s: cannot be read as one input\n", argv[0], input.c_str());
        return 2;
      }
      // Says which input runs, so that the one that aborts is named last.
      std::fprintf(stderr, "%s\n", input.c_str());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
