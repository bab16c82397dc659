#include "platform/Locale.h"

#include "Locale_p.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

// The order of labels is ICU's collation for the user's locale, at tertiary
// strength: base letters first, then accents, then case, with lower case
// before upper case as the language-neutral tables put it. That is the order
// the national language support's comparison gives for the languages we care
// about (a, A, apple, b, B under English).
//
// Sorting a large tree calls this millions of times, so the collator is
// opened once per locale and kept for the life of the process; the current
// one is read without locking.

namespace {

std::mutex CollatorMutex;
std::map<String, UCollator*>& Collators() {
  static std::map<String, UCollator*> Map;  // never freed: the process keeps using them to the end
  return Map;
}
std::atomic<UCollator*> Current{nullptr};
String CurrentName;       // what GetUserLocale reports
bool CurrentSet = false;  // SetUserLocale chose CurrentName over the environment

String EnvironmentLocale() {
  for (const char* Var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* V = std::getenv(Var);
    if (V && *V) return V;
  }
  return {};
}

// "en_US.UTF-8@euro" -> "en_US"; "C" and "POSIX" -> the neutral root order.
String IcuName(const String& PosixName) {
  String Name = PosixName.substr(0, PosixName.find_first_of(".@"));
  if (Name == "C" || Name == "POSIX") return {};
  return Name;
}

UCollator* CollatorFor(const String& PosixName) {
  const String Key = IcuName(PosixName);
  auto& Map = Collators();
  if (auto It = Map.find(Key); It != Map.end()) return It->second;
  UErrorCode Status = U_ZERO_ERROR;
  UCollator* C = ucol_open(Key.empty() ? "" : Key.c_str(), &Status);
  if (U_FAILURE(Status)) {
    // An unknown name falls back inside ICU (warning status); a real failure
    // leaves the root order, which is at least a stable order.
    Status = U_ZERO_ERROR;
    C = ucol_open("", &Status);
    if (U_FAILURE(Status)) return nullptr;
  }
  ucol_setStrength(C, UCOL_TERTIARY);
  Map.emplace(Key, C);
  return C;
}

}  // namespace

UCollator* PlatformInternal::UserCollator() {
  if (UCollator* C = Current.load(std::memory_order_acquire)) return C;
  std::lock_guard Lock(CollatorMutex);
  if (!CurrentSet) CurrentName = EnvironmentLocale();
  UCollator* C = CollatorFor(CurrentName);
  Current.store(C, std::memory_order_release);
  return C;
}

using PlatformInternal::UserCollator;

int CompareStringW(uint32_t Locale, uint32_t Flags, std::string_view S1, std::string_view S2) {
  constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;
  if (Flags != 0 || (Locale != LOCALE_USER_DEFAULT && Locale != LOCALE_SYSTEM_DEFAULT)) return 0;
  UCollator* C = UserCollator();
  if (!C) return 0;
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult R = ucol_strcollUTF8(C, S1.data(), static_cast<int32_t>(S1.size()), S2.data(),
                                              static_cast<int32_t>(S2.size()), &Status);
  if (U_FAILURE(Status)) return 0;
  switch (R) {
    case UCOL_LESS: return CSTR_LESS_THAN;
    case UCOL_EQUAL: return CSTR_EQUAL;
    case UCOL_GREATER: return CSTR_GREATER_THAN;
  }
  return 0;
}

bool CollationKeyPrefix(std::string_view S, uint64_t& Prefix) {
  if (S.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
  const auto Length = static_cast<int32_t>(S.size());
  // ICU reads ill-formed UTF-8 as replacement characters, on each path in
  // its own way: such a text keeps to the one path, CompareStringW.
  for (int32_t I = 0; I < Length;) {
    UChar32 Char;
    U8_NEXT(S.data(), I, Length, Char);
    if (Char < 0) return false;
  }
  UCollator* C = UserCollator();
  if (!C) return false;
  UCharIterator Text;
  uiter_setUTF8(&Text, S.data(), Length);
  uint32_t State[2] = {0, 0};
  uint8_t Bytes[8] = {};
  UErrorCode Status = U_ZERO_ERROR;
  ucol_nextSortKeyPart(C, &Text, State, Bytes, static_cast<int32_t>(sizeof Bytes), &Status);
  if (U_FAILURE(Status)) return false;
  Prefix = 0;
  for (const uint8_t B : Bytes) Prefix = Prefix << 8 | B;
  return true;
}

void SetUserLocale(const String& Name) {
  std::lock_guard Lock(CollatorMutex);
  CurrentSet = !Name.empty();
  CurrentName = CurrentSet ? Name : EnvironmentLocale();
  Current.store(CollatorFor(CurrentName), std::memory_order_release);
}

String GetUserLocale() {
  UserCollator();
  std::lock_guard Lock(CollatorMutex);
  return CurrentName;
}
