// The order of labels: CompareStringW under the user's locale.

#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class LocaleTest : public ::testing::Test {
protected:
  void SetUp() override { SetUserLocale("en_US.UTF-8"); }
  void TearDown() override { SetUserLocale(""); }

  static std::vector<String> Sorted(std::vector<String> Labels) {
    std::stable_sort(Labels.begin(), Labels.end(), [](const String& A, const String& B) {
      return CompareStringW(LOCALE_USER_DEFAULT, 0, A, B) == CSTR_LESS_THAN;
    });
    return Labels;
  }
};

struct TCompareCase {
  const char* S1;
  const char* S2;
  int Expected;
};

TEST_F(LocaleTest, ComparesLinguisticallyAndCaseSensitively) {
  const TCompareCase Cases[] = {
      {"a", "A", CSTR_LESS_THAN},          // lower case first
      {"A", "apple", CSTR_LESS_THAN},      // letters before case
      {"apple", "b", CSTR_LESS_THAN},
      {"b", "B", CSTR_LESS_THAN},
      {"B", "b", CSTR_GREATER_THAN},
      {"Zebra", "apple", CSTR_GREATER_THAN},
      {"e", "\xC3\xA9", CSTR_LESS_THAN},   // e < é: the accent after the plain letter
      {"\xC3\xA9", "f", CSTR_LESS_THAN},   // é < f: not after the whole alphabet
      {"E", "\xC3\xA9", CSTR_LESS_THAN},   // the accent weighs more than the case
      {"same", "same", CSTR_EQUAL},
      {"", "", CSTR_EQUAL},
      {"", "a", CSTR_LESS_THAN},
      {"a", "", CSTR_GREATER_THAN},
      {"     ", "a", CSTR_LESS_THAN},      // the provisional label of a new node
      {"item 2", "item 10", CSTR_GREATER_THAN},  // no numeric ordering
  };
  for (const TCompareCase& C : Cases)
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, C.S1, C.S2), C.Expected) << C.S1 << " vs " << C.S2;
}

TEST_F(LocaleTest, SortsTheWayTheTreeExpects) {
  EXPECT_EQ(Sorted({"B", "b", "apple", "A", "a"}), (std::vector<String>{"a", "A", "apple", "b", "B"}));
  EXPECT_EQ(Sorted({"c\xC3\xB4t\xC3\xA9", "cote", "c\xC3\xB4te", "cot\xC3\xA9"}),
            (std::vector<String>{"cote", "cot\xC3\xA9", "c\xC3\xB4te", "c\xC3\xB4t\xC3\xA9"}));
}

TEST_F(LocaleTest, FollowsTheUserLocale) {
  // Swedish puts ö after z; English sorts it with o.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, "\xC3\xB6", "z"), CSTR_LESS_THAN);
  SetUserLocale("sv_SE.UTF-8");
  EXPECT_EQ(GetUserLocale(), "sv_SE.UTF-8");
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, "\xC3\xB6", "z"), CSTR_GREATER_THAN);
  // The neutral order of "C" keeps the case and accent rules.
  SetUserLocale("C");
  EXPECT_EQ(Sorted({"B", "b", "apple", "A", "a"}), (std::vector<String>{"a", "A", "apple", "b", "B"}));
}

TEST_F(LocaleTest, FailsOnUnknownLocaleOrFlags) {
  EXPECT_EQ(CompareStringW(0x0409, 0, "a", "b"), 0);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 1 /*NORM_IGNORECASE*/, "a", "A"), 0);
}

// Where the prefixes of two texts differ they must order them as
// CompareStringW does, in every locale: a sort that trusts them would
// otherwise put labels where an edit's binary search cannot find them.
// Texts built to agree for a long while and then differ in one letter, its
// case or its accent, across the eight bytes; of different lengths; with
// spaces, digits, punctuation and characters outside Latin.
TEST_F(LocaleTest, KeyPrefixesOrderTextsAsTheComparisonDoes) {
  const char* const Pieces[] = {"a",  "A",  "b",        "\xC3\xA4", "\xC3\x84", "e", "\xC3\xA9", " ",
                                "-",  "1",  "10",       "z",        "\xC3\xB6", "o", "\xD0\x96", "\xE4\xB8\xAD",
                                "ab", "Ab", "\xEF\xAC\x81" /* fi ligature */};
  uint64_t State = 99;
  const auto Below = [&State](std::size_t N) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((State >> 33) % N);
  };
  for (const char* Locale : {"en_US.UTF-8", "sv_SE.UTF-8", "C"}) {
    SetUserLocale(Locale);
    std::vector<String> Texts;
    for (int I = 0; I < 400; ++I) {
      String T = I % 2 ? "Rapport " : "";
      for (std::size_t N = Below(12); N-- > 0;) T += Pieces[Below(std::size(Pieces))];
      Texts.push_back(T);
    }
    std::size_t Decided = 0;
    for (std::size_t I = 0; I < Texts.size(); ++I)
      for (std::size_t J = 0; J < Texts.size(); J += 7) {
        uint64_t P1 = 0, P2 = 0;
        ASSERT_TRUE(CollationKeyPrefix(Texts[I], P1));
        ASSERT_TRUE(CollationKeyPrefix(Texts[J], P2));
        const int Order = CompareStringW(LOCALE_USER_DEFAULT, 0, Texts[I], Texts[J]);
        if (P1 == P2) continue;
        ++Decided;
        EXPECT_EQ(Order, P1 < P2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN)
            << Locale << ": '" << Texts[I] << "' vs '" << Texts[J] << "'";
      }
    EXPECT_GT(Decided, 15000u) << Locale;  // nearly every pair is told apart by its prefixes alone
  }
  // Equal texts have equal prefixes; a text that is not UTF-8 has none.
  uint64_t P1 = 1, P2 = 2;
  ASSERT_TRUE(CollationKeyPrefix("", P1));
  ASSERT_TRUE(CollationKeyPrefix("", P2));
  EXPECT_EQ(P1, P2);
  uint64_t Untouched = 7;
  EXPECT_FALSE(CollationKeyPrefix("ab\xC3", Untouched));
  EXPECT_FALSE(CollationKeyPrefix("\xFF", Untouched));
  EXPECT_EQ(Untouched, 7u);
}

}  // namespace
