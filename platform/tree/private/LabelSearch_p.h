#pragma once
// Platform-internal: finding a text inside labels as a user reads them,
// whatever the case and the accents, in the user's language.
//
// The fast test is on folded text: decomposed (NFD), combining marks
// dropped, case folded ("Crème Brûlée" and "CREME BRULEE" both give "creme
// brulee"). Folding goes a code point at a time through a table filled from
// ICU as code points are first met, so that folding a million labels costs
// little more than copying them.
//
// For most languages that is what their collation at primary strength says
// too. A language whose collation makes letters of their own of some
// accented ones (Swedish å, ä and ö; Spanish ñ) has its own rules; there a
// label that the folded test finds is confirmed with ICU's search under the
// user's collator, whose answer counts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Appends the folded form of Text (UTF-8; a byte that is not UTF-8 stands
// for itself) to Out. With Map, appends for every byte appended the offset
// in Text of the character it came from. A NUL folds to nothing.
void FoldLabel(std::string_view Text, std::string& Out, std::vector<uint32_t>* Map = nullptr);

class TLabelSearch {
public:
  // Query as typed. Its folded form may be empty (a query of combining
  // marks alone): that is found in every label, at its start.
  explicit TLabelSearch(std::string_view Query);
  ~TLabelSearch();
  TLabelSearch(const TLabelSearch&) = delete;
  TLabelSearch& operator=(const TLabelSearch&) = delete;

  const std::string& Query() const noexcept { return FQuery; }
  const std::string& Folded() const noexcept { return FFolded; }
  // Whether a label whose folded form holds Folded() needs Confirm.
  bool NeedsConfirming() const noexcept { return FConfirm != nullptr; }
  // The user's collation's word on a label the folded test found.
  bool Confirm(std::string_view Label) const;
  // Whether Label holds the query: folded, and confirmed where needed.
  bool Matches(std::string_view Label) const;
  // Where the first match lies in Label, as byte offsets [first, last);
  // {npos, npos} when there is none.
  std::pair<std::size_t, std::size_t> Find(std::string_view Label) const;

private:
  struct TConfirm;
  std::string FQuery;
  std::string FFolded;
  std::unique_ptr<TConfirm> FConfirm;
};
