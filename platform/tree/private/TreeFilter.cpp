#include "TreeFilter_p.h"

#include "TreeModel_p.h"
#include "TreeShape_p.h"

#include <algorithm>
#include <cstring>

bool TTreeFilter::KeysCurrent() const noexcept { return FBuilt && FEpoch == FTree->GetItems()->FEpoch; }

void TTreeFilter::AddKey(TId Id, std::string_view Label) {
  if (FEntryOf.size() <= Id) FEntryOf.resize(std::max<std::size_t>(Id + 1, FEntryOf.size() * 3 / 2), 0);
  if (const uint32_t Old = FEntryOf[Id]) {
    const uint32_t K = Old - 1;
    FOwner[K] = 0;
    FHoles += (K + 1 < FStart.size() ? FStart[K + 1] : FKeys.size()) - FStart[K];
  }
  FStart.push_back(static_cast<uint32_t>(FKeys.size()));
  FOwner.push_back(Id);
  FoldLabel(Label, FKeys);
  FKeys.push_back('\0');
  FEntryOf[Id] = static_cast<uint32_t>(FStart.size());
}

void TTreeFilter::BuildKeys() {
  TTreeNodes* Nodes = FTree->GetItems();
  FKeys.clear();
  FStart.clear();
  FOwner.clear();
  FEntryOf.assign(Nodes->FNextId, 0);
  FHoles = 0;
  FKeys.reserve(static_cast<std::size_t>(Nodes->FCount) * 16);
  FStart.reserve(static_cast<std::size_t>(Nodes->FCount));
  FOwner.reserve(static_cast<std::size_t>(Nodes->FCount));
  // The keys' offsets are 32 bits: past that, a rebuild starts from the
  // labels anyway (they hold as many bytes).
  for (TId Id = 1; Id < Nodes->FNextId; ++Id) {
    const TTreeNode* N = Nodes->At(Id);
    if ((N->FFlags & TTreeNode::fFree) || N == Nodes->FRoot) continue;
    AddKey(Id, N->GetTextView());
  }
  FBuilt = true;
  FEpoch = Nodes->FEpoch;
  FLastFolded.clear();
  FLastCandidates.clear();
  FChanged.clear();
}

void TTreeFilter::Candidates(const std::string& Folded, std::vector<TId>& Out) const {
  Out.clear();
  const char* Base = FKeys.data();
  const std::size_t Size = FKeys.size();
  if (Folded.empty()) {
    for (TId Id : FOwner)
      if (Id) Out.push_back(Id);
    return;
  }
  std::size_t From = 0;
  std::size_t K = 0;
  while (From < Size) {
    const void* Hit = memmem(Base + From, Size - From, Folded.data(), Folded.size());
    if (!Hit) break;
    const auto At = static_cast<std::size_t>(static_cast<const char*>(Hit) - Base);
    // Hits come in order: the entry holding this one is at or after the last.
    K = static_cast<std::size_t>(std::upper_bound(FStart.begin() + static_cast<std::ptrdiff_t>(K), FStart.end(), At) -
                                 FStart.begin()) - 1;
    if (FOwner[K]) Out.push_back(FOwner[K]);
    // The folded text holds no NUL: a hit never runs into the next key.
    From = K + 1 < FStart.size() ? FStart[K + 1] : Size;
  }
}

void TTreeFilter::LabelChanged(TTreeNode* Node) {
  if (!KeysCurrent()) return;
  const TId Id = TTreeNodes::IdOf(Node);
  AddKey(Id, Node->GetTextView());
  FChanged.push_back(Id);
  if (FHoles > FKeys.size() / 2) FBuilt = false;  // made again when next needed
  if (!FSearch) return;
  TTreeNodes* Nodes = FTree->GetItems();
  const bool Was = (Node->FFlags & TTreeNode::fMatch) != 0;
  const bool Is = FSearch->Matches(Node->GetTextView());
  if (Was == Is) return;
  Node->FFlags ^= TTreeNode::fMatch;
  Nodes->FMatches += Is ? 1 : -1;
  // A node that comes to match where nobody sees it (another program added
  // or renamed it) shows, with the path to it, as the text's matches do.
  if (Is && !Node->IsVisible()) TTreeViewAccess::ExpandAncestors(Node);
}

void TTreeFilter::Apply(const String& Text) {
  if (Text == FText) return;
  TTreeViewAccess::CloseEditorSilently(FTree);
  if (Text.empty()) {
    Restore();
    return;
  }
  auto Search = std::make_unique<TLabelSearch>(Text);
  Show(*Search, !Active());
  FText = Text;
  FSearch = std::move(Search);
  TellView();
}

void TTreeFilter::Prepare() {
  if (!KeysCurrent() && FTree->GetItems()->FRoot) BuildKeys();
}

void TTreeFilter::StoreUpdated() {
  if (Active() && FShownEpoch != FTree->GetItems()->FEpoch) Show(*FSearch, true);
}

void TTreeFilter::Show(const TLabelSearch& Search, bool KeepExpansion) {
  TTreeNodes* Nodes = FTree->GetItems();
  FShownEpoch = Nodes->FEpoch;
  if (!Nodes->FRoot) {
    FLastFolded.clear();
    return;
  }
  if (!KeysCurrent()) BuildKeys();

  // The candidates: from the last text's when this one extends it.
  std::vector<TId> Found;
  const std::string& Folded = Search.Folded();
  if (!FLastFolded.empty() && Folded.find(FLastFolded) != std::string::npos &&
      FChanged.size() < FLastCandidates.size() + 1024) {
    std::vector<TId> Check = std::move(FLastCandidates);
    Check.insert(Check.end(), FChanged.begin(), FChanged.end());
    std::sort(Check.begin(), Check.end());
    Check.erase(std::unique(Check.begin(), Check.end()), Check.end());
    for (TId Id : Check) {
      if (Id >= FEntryOf.size() || !FEntryOf[Id]) continue;
      const uint32_t K = FEntryOf[Id] - 1;
      // A key ends at its NUL: one pass of the library's strstr, where a
      // length first and a search after it read each key twice.
      if (std::strstr(FKeys.data() + FStart[K], Folded.c_str())) Found.push_back(Id);
    }
  } else {
    Candidates(Folded, Found);
  }
  // A node deleted since its key was made leaves the key behind, its room
  // free (or another node's, whose own key was made since).
  Found.erase(std::remove_if(Found.begin(), Found.end(),
                             [&](TId Id) {
                               return Id >= Nodes->FNextId || (Nodes->At(Id)->FFlags & TTreeNode::fFree) ||
                                      Nodes->At(Id) == Nodes->FRoot;
                             }),
              Found.end());
  FLastFolded = Folded;
  FLastCandidates = Found;
  FChanged.clear();
  if (Search.NeedsConfirming())
    Found.erase(std::remove_if(Found.begin(), Found.end(),
                               [&](TId Id) { return !Search.Confirm(Nodes->At(Id)->GetTextView()); }),
                Found.end());

  // Every node hidden and closed, the user's expansion kept the first time;
  // then the matches shown, and the path to each shown and expanded.
  const bool First = KeepExpansion;
  for (TId Id = 1; Id < Nodes->FNextId; ++Id) {
    TTreeNode* N = Nodes->At(Id);
    if ((N->FFlags & TTreeNode::fFree) || N == Nodes->FRoot) continue;
    uint16_t F = N->FFlags;
    if (First) F = static_cast<uint16_t>((F & ~TTreeNode::fKept) | (F & TTreeNode::fExpanded ? TTreeNode::fKept : 0));
    N->FFlags = static_cast<uint16_t>((F & ~(TTreeNode::fExpanded | TTreeNode::fMatch)) | TTreeNode::fHidden);
  }
  for (TId Id : Found) {
    TTreeNode* N = Nodes->At(Id);
    N->FFlags = static_cast<uint16_t>((N->FFlags & ~TTreeNode::fHidden) | TTreeNode::fMatch);
    for (TTreeNode* P = TTreeShape::Parent(N); !TTreeShape::IsRoot(P); P = TTreeShape::Parent(P)) {
      if (P->FFlags & TTreeNode::fExpanded) break;  // the path from here up is done
      P->FFlags = static_cast<uint16_t>((P->FFlags & ~TTreeNode::fHidden) | TTreeNode::fExpanded);
    }
  }
  Nodes->FMatches = static_cast<int>(Found.size());
  TTreeShape::RecountAll(Nodes);
}

// The user's expansion back, and the selected node shown in it.
void TTreeFilter::Restore() {
  if (!Active()) return;
  TTreeNodes* Nodes = FTree->GetItems();
  FText.clear();
  FSearch.reset();
  FLastFolded.clear();
  FLastCandidates.clear();
  if (Nodes->FRoot) {
    for (TId Id = 1; Id < Nodes->FNextId; ++Id) {
      TTreeNode* N = Nodes->At(Id);
      if ((N->FFlags & TTreeNode::fFree) || N == Nodes->FRoot) continue;
      const bool Kept = (N->FFlags & TTreeNode::fKept) && N->FKids;
      N->FFlags = static_cast<uint16_t>((N->FFlags & ~(TTreeNode::fHidden | TTreeNode::fMatch | TTreeNode::fKept | TTreeNode::fExpanded)) |
                                        (Kept ? TTreeNode::fExpanded : 0));
    }
    if (TTreeNode* S = FTree->GetSelected())
      for (TTreeNode* P = TTreeShape::Parent(S); !TTreeShape::IsRoot(P); P = TTreeShape::Parent(P))
        P->FFlags |= TTreeNode::fExpanded;
    TTreeShape::RecountAll(Nodes);
  }
  Nodes->FMatches = 0;
  TellView();
}

void TTreeFilter::TellView() {
  TTreeNodes* Nodes = FTree->GetItems();
  // A bulk update resets the view at its end anyway.
  if (!TTreeViewAccess::Live(FTree)) return;
  TTreeViewAccess::ResetWidget(FTree, false);
  TTreeViewAccess::SyncCurrent(FTree);
  if (TTreeNode* S = FTree->GetSelected(); S && TTreeShape::Shown(S)) {
    TTreeViewAccess::ScrollTo(FTree, S, false);
  } else if (Nodes->FRoot && Nodes->GetFirstNode()) {
    if (TTreeNode* Top = TTreeShape::AtRow(Nodes, 0)) TTreeViewAccess::ScrollTo(FTree, Top, true);
  }
}
