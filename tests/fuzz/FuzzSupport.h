#pragma once
// What the fuzz targets share: the toolkit started headless with the
// English (United States) order of labels, a private work directory, and a
// failure that stops the run with a readable message (the fuzzer then saves
// the input; a corpus replay names the file).

#include <cstdint>
#include <string>

namespace Fuzz {

// Starts the toolkit headless, once, in the en_US locale.
void Initialize(int* argc, char*** argv);
// A directory of this process's own (on a memory file system when there is
// one), removed at exit.
const std::string& WorkDir();
// FNV-1a over the file's bytes; 0 when it cannot be read.
uint64_t HashFile(const std::string& Path);
// Text with everything outside printable ASCII as \xNN.
std::string Escape(const std::string& Text);
[[noreturn]] void Fail(const std::string& Message);

}  // namespace Fuzz
