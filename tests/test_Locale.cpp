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

}  // namespace
