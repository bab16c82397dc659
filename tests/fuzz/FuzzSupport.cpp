#include "FuzzSupport.h"

#include "platform/Forms.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Fuzz {

void Initialize(int*, char***) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The toolkit warns on every start without a private runtime directory.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string Dir = "/tmp/runtime-" + std::to_string(getuid());
    mkdir(Dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
  }
  Application->Initialize();
}

const std::string& WorkDir() {
  static const std::string Dir = [] {
    namespace fs = std::filesystem;
    std::error_code Ignored;
    const fs::path Base = fs::is_directory("/dev/shm", Ignored) && access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string Template = (Base / "brackenfold-fuzz-XXXXXX").string();
    if (!mkdtemp(Template.data())) Fail("mkdtemp failed");
    static const std::string Kept = Template;
    std::atexit([] {
      std::error_code E;
      std::filesystem::remove_all(Kept, E);
    });
    return Template;
  }();
  return Dir;
}

uint64_t HashFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return 0;
  uint64_t H = 14695981039346656037ull;
  char Buffer[1 << 14];
  while (In.read(Buffer, sizeof Buffer) || In.gcount() > 0) {
    for (std::streamsize I = 0; I < In.gcount(); ++I) {
      H ^= static_cast<unsigned char>(Buffer[I]);
      H *= 1099511628211ull;
    }
  }
  return H;
}

std::string Escape(const std::string& Text) {
  std::string Out;
  for (unsigned char C : Text) {
    if (C >= 0x20 && C < 0x7F && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof Buffer, "\\x%02X", C);
      Out += Buffer;
    }
  }
  return Out;
}

void Fail(const std::string& Message) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n", Message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace Fuzz
