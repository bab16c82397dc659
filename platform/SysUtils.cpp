#include "platform/SysUtils.h"

#include <sys/mman.h>

String Format(const String& Template, std::initializer_list<String> Args) {
  String Result;
  Result.reserve(Template.size() + 32);
  auto Next = Args.begin();
  for (std::size_t I = 0; I < Template.size(); ++I) {
    const char C = Template[I];
    if (C != '%' || I + 1 >= Template.size()) {
      Result += C;
      continue;
    }
    const char Conversion = Template[I + 1];
    if (Conversion == '%') {
      Result += '%';
      ++I;
    } else if (Conversion == 's' || Conversion == 'd') {
      // Arguments arrive already as text; a template asking for more than it
      // was given shows nothing for the missing ones rather than failing while
      // an error message is being built.
      if (Next != Args.end()) Result += *Next++;
      ++I;
    } else {
      Result += C;
    }
  }
  return Result;
}

String IntToStr(int64_t Value) { return std::to_string(Value); }

void AdviseHugePages(void* Data, std::size_t Bytes) noexcept {
  constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
  const auto Start = reinterpret_cast<std::uintptr_t>(Data);
  const std::uintptr_t First = (Start + HugePage - 1) & ~(HugePage - 1);
  const std::uintptr_t Last = (Start + Bytes) & ~(HugePage - 1);
  if (!Data || Last <= First) return;
  madvise(reinterpret_cast<void*>(First), Last - First, MADV_HUGEPAGE);  // a refusal changes nothing
}
