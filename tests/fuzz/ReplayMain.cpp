// main for a fuzz target built without the fuzzer: feeds it every file of the
// directories (or the files) named on the command line, in name order, so
// that the saved corpus runs in every build, with any compiler.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> Files;
  for (int I = 1; I < argc; ++I) {
    if (fs::is_directory(argv[I])) {
      for (const auto& Entry : fs::directory_iterator(argv[I]))
        if (Entry.is_regular_file()) Files.push_back(fs::absolute(Entry.path()));
    } else {
      Files.push_back(fs::absolute(argv[I]));
    }
  }
  LLVMFuzzerInitialize(&argc, &argv);
  std::sort(Files.begin(), Files.end());
  if (Files.empty()) {
    std::fprintf(stderr, "no corpus files given\n");
    return 1;
  }
  for (const fs::path& File : Files) {
    std::ifstream In(File, std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "cannot read %s\n", File.c_str());
      return 1;
    }
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s (%zu bytes)\n", File.c_str(), Bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", Files.size());
  return 0;
}
