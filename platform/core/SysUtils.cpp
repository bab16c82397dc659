#include "platform/SysUtils.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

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

namespace {
// Not std::tolower/std::isspace: those follow the C locale, which the
// toolkit sets from the environment, and names and numbers must not.
char AsciiLower(char C) noexcept { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }
constexpr std::string_view AsciiSpace = " \t\n\v\f\r";
}  // namespace

bool SameText(std::string_view A, std::string_view B) noexcept {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) { return AsciiLower(X) == AsciiLower(Y); });
}

String LowerCase(std::string_view S) {
  String R(S);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

std::string_view Trim(std::string_view S) noexcept {
  const std::size_t First = S.find_first_not_of(AsciiSpace);
  if (First == std::string_view::npos) return {};
  return S.substr(First, S.find_last_not_of(AsciiSpace) - First + 1);
}

void ReleaseFreeMemory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void Abort() { throw EAbort("Operation aborted"); }
