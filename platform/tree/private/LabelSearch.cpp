#include "LabelSearch_p.h"

#include "Locale_p.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

// The folded form of one code point, as UTF-8: its canonical decomposition
// without the parts the language-neutral collation ignores at primary
// strength (accents, and whatever else weighs nothing there), case folded.
// Case folding can bring a mark back (İ folds to i and a dot above), so the
// result is decomposed and cleared once more.
class TFoldTable {
public:
  std::string_view Fold(char32_t Cp) {
    if (Cp < Bmp) {
      uint32_t& E = FBmp[Cp];
      if (E == Unknown) E = Add(Cp);
      return {FPool.data() + (E >> 8), E & 0xFF};
    }
    auto It = FAstral.find(Cp);
    if (It == FAstral.end()) It = FAstral.emplace(Cp, Add(Cp)).first;
    return {FPool.data() + (It->second >> 8), It->second & 0xFF};
  }

  TFoldTable() {
    FBmp.fill(Unknown);
    UErrorCode Status = U_ZERO_ERROR;
    FNfd = unorm2_getNFDInstance(&Status);
    if (U_FAILURE(Status)) FNfd = nullptr;
    Status = U_ZERO_ERROR;
    FRoot = ucol_open("", &Status);
    if (U_FAILURE(Status)) {
      FRoot = nullptr;
    } else {
      ucol_setStrength(FRoot, UCOL_PRIMARY);
    }
  }
  ~TFoldTable() {
    if (FRoot) ucol_close(FRoot);
  }
  TFoldTable(const TFoldTable&) = delete;
  TFoldTable& operator=(const TFoldTable&) = delete;

private:
  static constexpr char32_t Bmp = 0x10000;
  static constexpr uint32_t Unknown = 0xFFFFFFFF;
  static constexpr int32_t Room = 64;

  // Offset in the pool (24 bits) and length (8 bits).
  uint32_t Add(char32_t Cp) {
    std::string Out;
    if (!Folded(Cp, Out)) {
      Out.clear();
      AppendUtf8(Cp, Out);
    }
    if (Out.size() > 0xFF || FPool.size() + Out.size() > 0xFFFFFF) {
      // Never met in practice (the longest folding is a few characters);
      // the code point then stands for itself.
      Out.clear();
      AppendUtf8(Cp, Out);
    }
    const auto Offset = static_cast<uint32_t>(FPool.size());
    FPool += Out;
    return Offset << 8 | static_cast<uint32_t>(Out.size());
  }

  bool Ignorable(UChar32 C) const {
    if (!FRoot) return u_charType(C) == U_NON_SPACING_MARK || u_charType(C) == U_ENCLOSING_MARK;
    UChar S[2];
    int32_t N = 0;
    U16_APPEND_UNSAFE(S, N, C);
    uint8_t Key[32];
    // A primary key of nothing but its terminator: the character weighs nothing.
    return ucol_getSortKey(FRoot, S, N, Key, sizeof Key) <= 1;
  }

  // Keeps of the N units of In those that are not ignorable.
  int32_t Clear(const UChar* In, int32_t N, UChar* Out) const {
    int32_t O = 0;
    for (int32_t I = 0; I < N;) {
      UChar32 C;
      U16_NEXT(In, I, N, C);
      if (!Ignorable(C)) U16_APPEND_UNSAFE(Out, O, C);
    }
    return O;
  }

  bool Folded(char32_t Cp, std::string& Out) const {
    if (!FNfd) return false;
    UErrorCode Status = U_ZERO_ERROR;
    UChar In[2];
    int32_t N = 0;
    U16_APPEND_UNSAFE(In, N, static_cast<UChar32>(Cp));
    std::array<UChar, Room> A{}, B{};
    int32_t L = unorm2_normalize(FNfd, In, N, A.data(), Room, &Status);
    L = Clear(A.data(), L, B.data());
    L = u_strFoldCase(A.data(), Room, B.data(), L, U_FOLD_CASE_DEFAULT, &Status);
    L = unorm2_normalize(FNfd, A.data(), L, B.data(), Room, &Status);
    if (U_FAILURE(Status)) return false;
    L = Clear(B.data(), L, A.data());
    char Utf8[4 * Room];
    int32_t Bytes = 0;
    u_strToUTF8(Utf8, sizeof Utf8, &Bytes, A.data(), L, &Status);
    if (U_FAILURE(Status)) return false;
    Out.assign(Utf8, static_cast<std::size_t>(Bytes));
    return true;
  }

  static void AppendUtf8(char32_t Cp, std::string& Out) {
    char B[4];
    int32_t N = 0;
    UBool Error = false;
    U8_APPEND(B, N, 4, Cp, Error);
    (void)Error;  // a code point from Decode or ICU always fits
    Out.append(B, static_cast<std::size_t>(N));
  }

  std::array<uint32_t, Bmp> FBmp;
  std::unordered_map<char32_t, uint32_t> FAstral;
  std::string FPool;
  const UNormalizer2* FNfd = nullptr;
  UCollator* FRoot = nullptr;
};

// Per thread: the table is filled as it is read.
TFoldTable& Table() {
  thread_local TFoldTable T;
  return T;
}

// The length of a well-formed UTF-8 sequence at S[I] and its code point;
// 0 when the byte starts none.
int Decode(std::string_view S, std::size_t I, char32_t& Cp) {
  const auto B = static_cast<unsigned char>(S[I]);
  int N;
  char32_t C;
  if (B >= 0xC2 && B <= 0xDF) {
    N = 2;
    C = B & 0x1F;
  } else if (B >= 0xE0 && B <= 0xEF) {
    N = 3;
    C = B & 0x0F;
  } else if (B >= 0xF0 && B <= 0xF4) {
    N = 4;
    C = B & 0x07;
  } else {
    return 0;
  }
  if (I + static_cast<std::size_t>(N) > S.size()) return 0;
  for (int K = 1; K < N; ++K) {
    const auto T = static_cast<unsigned char>(S[I + static_cast<std::size_t>(K)]);
    if ((T & 0xC0) != 0x80) return 0;
    C = C << 6 | (T & 0x3F);
  }
  // Overlong forms, surrogates and what lies past the last code point.
  if ((N == 3 && C < 0x800) || (N == 4 && (C < 0x10000 || C > 0x10FFFF)) || (C >= 0xD800 && C <= 0xDFFF)) return 0;
  Cp = C;
  return N;
}

std::u16string Utf16(std::string_view S) {
  std::u16string Out(S.size() + 1, u'\0');
  int32_t Length = 0;
  UErrorCode Status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(Out.data(), static_cast<int32_t>(Out.size()), &Length, S.data(), static_cast<int32_t>(S.size()),
                       0xFFFD, nullptr, &Status);
  Out.resize(U_SUCCESS(Status) ? static_cast<std::size_t>(Length) : 0);
  return Out;
}

// The UTF-8 offset in S of the UTF-16 offset Units, as Utf16 converts it.
std::size_t Utf8Offset(std::string_view S, int32_t Units) {
  std::size_t I = 0;
  for (int32_t U = 0; I < S.size() && U < Units;) {
    char32_t Cp = 0;
    const int N = Decode(S, I, Cp);
    I += N ? static_cast<std::size_t>(N) : 1;
    U += N && Cp >= 0x10000 ? 2 : 1;
  }
  return I;
}

}  // namespace

void FoldLabel(std::string_view Text, std::string& Out, std::vector<uint32_t>* Map) {
  TFoldTable& T = Table();
  for (std::size_t I = 0; I < Text.size();) {
    const auto B = static_cast<unsigned char>(Text[I]);
    if (B < 0x80) {
      if (B != 0) {
        Out.push_back(B >= 'A' && B <= 'Z' ? static_cast<char>(B + ('a' - 'A')) : static_cast<char>(B));
        if (Map) Map->push_back(static_cast<uint32_t>(I));
      }
      ++I;
      continue;
    }
    char32_t Cp = 0;
    const int N = Decode(Text, I, Cp);
    if (N == 0) {
      Out.push_back(static_cast<char>(B));
      if (Map) Map->push_back(static_cast<uint32_t>(I));
      ++I;
      continue;
    }
    const std::string_view F = T.Fold(Cp);
    Out += F;
    if (Map) Map->insert(Map->end(), F.size(), static_cast<uint32_t>(I));
    I += static_cast<std::size_t>(N);
  }
}

// ICU's search under a clone of the user's collator at primary strength:
// case and accents ignored, the language's own letters kept apart.
struct TLabelSearch::TConfirm {
  UCollator* Collator = nullptr;
  UStringSearch* Search = nullptr;
  std::u16string Pattern;

  ~TConfirm() {
    if (Search) usearch_close(Search);
    if (Collator) ucol_close(Collator);
  }

  // The first match in Label, in UTF-16 units: {start, length}; start -1 when none.
  std::pair<int32_t, int32_t> First(std::string_view Label) const {
    const std::u16string Text = Utf16(Label);
    if (Text.empty()) return {-1, 0};
    UErrorCode Status = U_ZERO_ERROR;
    usearch_setText(Search, Text.data(), static_cast<int32_t>(Text.size()), &Status);
    const int32_t At = U_SUCCESS(Status) ? usearch_first(Search, &Status) : USEARCH_DONE;
    if (U_FAILURE(Status) || At == USEARCH_DONE) return {-1, 0};
    return {At, usearch_getMatchedLength(Search)};
  }
};

TLabelSearch::TLabelSearch(std::string_view Query) : FQuery(Query) {
  FoldLabel(Query, FFolded);
  UCollator* User = PlatformInternal::UserCollator();
  if (!User || FFolded.empty()) return;
  // An untailored collation agrees with folding at primary strength.
  int32_t RulesLength = 0;
  ucol_getRules(User, &RulesLength);
  if (RulesLength == 0) return;
  auto C = std::make_unique<TConfirm>();
  UErrorCode Status = U_ZERO_ERROR;
  C->Collator = ucol_clone(User, &Status);
  if (U_FAILURE(Status)) return;
  ucol_setStrength(C->Collator, UCOL_PRIMARY);
  C->Pattern = Utf16(Query);
  static const UChar Placeholder[] = {u' '};
  C->Search = usearch_openFromCollator(C->Pattern.data(), static_cast<int32_t>(C->Pattern.size()), Placeholder, 1,
                                       C->Collator, nullptr, &Status);
  if (U_FAILURE(Status)) {
    C->Search = nullptr;
    return;
  }
  FConfirm = std::move(C);
}

TLabelSearch::~TLabelSearch() = default;

bool TLabelSearch::Confirm(std::string_view Label) const { return !FConfirm || FConfirm->First(Label).first >= 0; }

bool TLabelSearch::Matches(std::string_view Label) const {
  std::string Key;
  FoldLabel(Label, Key);
  return Key.find(FFolded) != std::string::npos && Confirm(Label);
}

std::pair<std::size_t, std::size_t> TLabelSearch::Find(std::string_view Label) const {
  constexpr auto None = std::pair{std::string::npos, std::string::npos};
  if (FConfirm) {
    const auto [At, Length] = FConfirm->First(Label);
    if (At < 0) return None;
    return {Utf8Offset(Label, At), Utf8Offset(Label, At + Length)};
  }
  std::string Key;
  std::vector<uint32_t> Map;
  FoldLabel(Label, Key, &Map);
  const std::size_t At = Key.find(FFolded);
  if (At == std::string::npos) return None;
  if (FFolded.empty()) return {0, 0};
  const std::size_t End = At + FFolded.size();
  // The match ends with the last character it took a byte of, and the
  // marks folded away after it.
  const uint32_t Last = Map[End - 1];
  std::size_t Stop = Label.size();
  for (std::size_t K = End; K < Map.size(); ++K)
    if (Map[K] != Last) {
      Stop = Map[K];
      break;
    }
  return {Map[At], Stop};
}
