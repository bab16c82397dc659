#pragma once
// Platform-internal: the tree view's filter.
//
// The filter is a state of the view, not of the nodes' order or their
// labels: three flags of each node say what it shows. fMatch marks a node
// whose label holds the text, fHidden one that is neither a match nor on the
// path to one (it takes no row; TreeShape_p.h), and fKept the expanded flag
// the user had when the filter came, given back when it goes. The path to a
// match is expanded while filtered. Applying a text sets the flags of every
// node in one pass over the store, counts the rows once and resets the model
// once: at a million nodes that is cheaper than any change by ranges.
//
// Finding the matches reads a key per node: its label folded (LabelSearch),
// back to back in one buffer in which the folded text is searched as bytes.
// The keys are made the first time a filter is applied and kept up to date
// by every label set and node added from then on; a label replaced leaves
// its old key as a hole until the holes outweigh the keys. A text that
// extends the last one searches only the last one's matches and the keys
// made since.

#include "LabelSearch_p.h"
#include "TreeView_p.h"

#include <memory>
#include <string>
#include <vector>

class TTreeFilter {
public:
  explicit TTreeFilter(TCustomTreeView* Tree) : FTree(Tree) {}

  const String& Text() const noexcept { return FText; }
  bool Active() const noexcept { return !FText.empty(); }
  // The search of the text applied, while one is.
  const TLabelSearch* Search() const noexcept { return FSearch.get(); }

  void Apply(const String& Text);
  // Makes the keys now, when they are not current.
  void Prepare();
  // The end of a bulk update: a store whose nodes all went (a rebuild) is
  // filtered again, its expansion as built being the one kept aside.
  void StoreUpdated();
  // Node's label was set, or Node was added: its key follows, and while
  // filtered its mark; a node that stops matching stays shown, one that
  // comes to match where it is hidden shows with the path to it.
  void LabelChanged(TTreeNode* Node);

private:
  using TId = TTreeNode::TId;
  void Show(const TLabelSearch& Search, bool KeepExpansion);
  void Restore();
  void TellView();
  void BuildKeys();
  void AddKey(TId Id, std::string_view Label);
  // The places of the nodes whose key holds Folded.
  void Candidates(const std::string& Folded, std::vector<TId>& Out) const;
  bool KeysCurrent() const noexcept;

  TCustomTreeView* FTree;
  String FText;
  std::unique_ptr<TLabelSearch> FSearch;

  // The keys: entry K lies at FStart[K], up to the NUL before FStart[K + 1]
  // (or the end); FOwner[K] is its node's place, 0 for a key replaced since.
  std::string FKeys;
  std::vector<uint32_t> FStart;
  std::vector<TId> FOwner;
  std::vector<uint32_t> FEntryOf;  // by place: its entry + 1, 0 for none
  std::size_t FHoles = 0;          // bytes of replaced keys
  bool FBuilt = false;
  uint32_t FEpoch = 0;             // the store's when the keys were made
  uint32_t FShownEpoch = 0;        // the store's when the filter was applied

  // For a text that extends the last: the places whose keys held the last
  // folded text, and those whose keys were made since.
  std::string FLastFolded;
  std::vector<TId> FLastCandidates;
  std::vector<TId> FChanged;
};
