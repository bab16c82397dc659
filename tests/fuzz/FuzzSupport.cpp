/*
 * Starts the toolkit for the fuzz targets, makes their shared work directory on first use, and
 * hashes files and escapes text for their checks and failure messages.
 */
#include "FuzzSupport.h"

#include "Headless.h"
#include "platform/Locale.h"
#include "TestDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace Fuzz {

void Initialize(int*, char***) {
  Testing::StartHeadless();
  SetUserLocale("en_US");
}

const std::string& WorkDir() {
  // Destroyed, and so removed, at exit.
  static const TestDb::TTempDir Dir(TestDb::TTempDir::TPlace::Memory);
  return Dir.Path();
}

uint64_t HashFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return 0;
  uint64_t H = 14695981039346656037ull;
  char Buffer[1 << 14];
  // A 20000-byte file gives 16384 bytes, then a short read that fails; gcount() still lets its
  // 3616 bytes in.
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
    // The backslash is escaped too, as \x5C, so that a literal \x0A in Text cannot pass for a
    // newline.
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
