// The tree view as assistive technology sees it: the nodes themselves, not
// the rows of the widget's model. Each node is an item of the tree with its
// label for a name, what the tree says it is for a description, its parent
// node as its parent (so its depth is its level), and its expanded state.

#include "TreeView_p.h"

#include "QtGlue_p.h"
#include "TreeWidget_p.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

using PlatformInternal::ToQString;

namespace {

QAccessibleInterface* NodeInterface(TCustomTreeView* Tree, TTreeNode* Node);

class TNodeAccessible final : public QAccessibleInterface {
public:
  TNodeAccessible(TCustomTreeView* Tree, TTreeNode* Node) : FTree(Tree), FNode(Node) {}

  bool isValid() const override { return FTree && TTreeViewAccess::View(FTree).Widget; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    QWidget* W = TTreeViewAccess::View(FTree).Widget;
    return W ? W->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    if (TTreeNode* P = FNode->GetParent()) return NodeInterface(FTree, P);
    return QAccessible::queryAccessibleInterface(TTreeViewAccess::View(FTree).Widget.data());
  }
  // The children of a collapsed node are not shown, and not told of.
  int childCount() const override { return FNode->GetExpanded() ? FNode->GetCount() : 0; }
  QAccessibleInterface* child(int Index) const override {
    if (Index < 0 || Index >= childCount()) return nullptr;
    return NodeInterface(FTree, FNode->GetItem(Index));
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    for (int I = 0; I < childCount(); ++I)
      if (child(I) == Child) return I;
    return -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text Kind) const override {
    switch (Kind) {
      case QAccessible::Name: return ToQString(FNode->GetText());
      case QAccessible::Description: return ToQString(FTree->AccessibleDescription(FNode));
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::TreeItem; }
  QAccessible::State state() const override {
    QAccessible::State S;
    S.selectable = true;
    S.focusable = true;
    S.selected = FTree->GetSelected() == FNode;
    S.focused = S.selected && FTree->Focused();
    S.expandable = FNode->HasChildren();
    S.expanded = FNode->HasChildren() && FNode->GetExpanded();
    S.collapsed = FNode->HasChildren() && !FNode->GetExpanded();
    S.invisible = !FNode->IsVisible();
    return S;
  }
  // The node's icon and label where they are drawn, scrolled sideways as
  // they are, as Qt's own item views give a cell's.
  QRect rect() const override {
    TTreeViewAccess::Widget* W = TTreeViewAccess::View(FTree).Widget;
    if (!W || !FNode->IsVisible()) return {};
    const QRect R = W->ItemRect(TTreeViewAccess::IndexOf(FTree, FNode));
    if (R.isEmpty()) return {};
    return QRect(W->viewport()->mapToGlobal(R.topLeft()), R.size());
  }

private:
  TCustomTreeView* FTree;
  TTreeNode* FNode;
};

// The widget: its children are the top-level nodes.
class TTreeAccessible final : public QAccessibleWidget {
public:
  explicit TTreeAccessible(TTreeViewAccess::Widget* W) : QAccessibleWidget(W, QAccessible::Tree) {}

  TCustomTreeView* Tree() const { return static_cast<TTreeViewAccess::Widget*>(widget())->Tree; }
  int childCount() const override {
    int Count = 0;
    if (Tree())
      for (TTreeNode* N = Tree()->GetItems()->GetFirstNode(); N; N = N->GetNextSibling()) ++Count;
    return Count;
  }
  QAccessibleInterface* child(int Index) const override {
    if (!Tree() || Index < 0) return nullptr;
    TTreeNode* N = Tree()->GetItems()->GetFirstNode();
    for (int I = 0; N && I < Index; ++I) N = N->GetNextSibling();
    return N ? NodeInterface(Tree(), N) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    for (int I = 0, Count = childCount(); I < Count; ++I)
      if (child(I) == Child) return I;
    return -1;
  }
  QAccessibleInterface* childAt(int X, int Y) const override {
    if (!Tree()) return nullptr;
    const QPoint P = widget()->mapFromGlobal(QPoint(X, Y));
    TTreeNode* N = Tree()->GetNodeAt(P.x(), P.y());
    return N ? NodeInterface(Tree(), N) : nullptr;
  }
};

QAccessibleInterface* NodeInterface(TCustomTreeView* Tree, TTreeNode* Node) {
  auto& Ids = TTreeViewAccess::View(Tree).AccessibleIds;
  const auto It = Ids.find(Node);
  if (It != Ids.end()) return QAccessible::accessibleInterface(It->second);
  const QAccessible::Id Id = QAccessible::registerAccessibleInterface(new TNodeAccessible(Tree, Node));
  Ids.emplace(Node, Id);
  return QAccessible::accessibleInterface(Id);
}

QAccessibleInterface* Factory(const QString&, QObject* Object) {
  if (auto* W = dynamic_cast<TTreeViewAccess::Widget*>(Object)) return new TTreeAccessible(W);
  return nullptr;
}

}  // namespace

void TTreeViewAccess::InstallAccessibility() {
  static const bool Installed = (QAccessible::installFactory(Factory), true);
  (void)Installed;
}

void TTreeViewAccess::ForgetAccessible(TCustomTreeView* Tree, const TTreeNode* Node) {
  auto& Ids = View(Tree).AccessibleIds;
  if (Ids.empty()) return;
  if (Node) {
    const auto It = Ids.find(Node);
    if (It == Ids.end()) return;
    QAccessible::deleteAccessibleInterface(It->second);
    Ids.erase(It);
    return;
  }
  for (const auto& [N, Id] : Ids) QAccessible::deleteAccessibleInterface(Id);
  Ids.clear();
}
