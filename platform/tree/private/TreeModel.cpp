#include "TreeModel_p.h"

#include "platform/Forms.h"

#include "ImgList_p.h"
#include "QtGlue_p.h"
#include "TreeShape_p.h"

#include <QIcon>
#include <QPixmap>

QModelIndex TTreeViewAccess::Model::IndexOfNode(const TTreeNode* Node) const {
  if (!Tree || Empty || !Node) return {};
  const int Row = TTreeShape::Row(Node);
  return Row < 0 ? QModelIndex() : createIndex(Row, 0, const_cast<TTreeNode*>(Node));
}

TTreeViewAccess::Model::Model(TCustomTreeView* ATree, QObject* Parent) : QAbstractItemModel(Parent), Tree(ATree) {
  // Before a change and after it: in between, whoever hears of it may look
  // rows up as they are before (and these connections come before any
  // other's).
  const auto Forget = [this] { ForgetHint(); };
  connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this, Forget);
  connect(this, &QAbstractItemModel::rowsInserted, this, Forget);
  connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, Forget);
  connect(this, &QAbstractItemModel::rowsRemoved, this, Forget);
  connect(this, &QAbstractItemModel::rowsAboutToBeMoved, this, Forget);
  connect(this, &QAbstractItemModel::rowsMoved, this, Forget);
  connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, Forget);
  connect(this, &QAbstractItemModel::layoutChanged, this, Forget);
  connect(this, &QAbstractItemModel::modelAboutToBeReset, this, Forget);
  connect(this, &QAbstractItemModel::modelReset, this, Forget);
}

QModelIndex TTreeViewAccess::Model::index(int Row, int Column, const QModelIndex& Parent) const {
  if (!Tree || Empty || Column != 0 || Row < 0 || Parent.isValid()) return {};
  TTreeNode* N = nullptr;
  if (Row == FHintRow)
    N = FHintNode;
  else if (Row == FHintRow + 1 && FHintNode)
    N = TTreeShape::NextRow(FHintNode);
  else
    N = TTreeShape::AtRow(Tree->FItems.get(), Row);
  if (!N) return {};
  FHintRow = Row;
  FHintNode = N;
  return createIndex(Row, 0, N);
}

int TTreeViewAccess::Model::rowCount(const QModelIndex& Parent) const {
  if (!Tree || Empty || Parent.isValid()) return 0;
  return TTreeShape::RowCount(Tree->FItems.get());
}

namespace {

QString FromUtf8(std::string_view S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

// The first Chars characters of a label and an ellipsis, or the label when
// it is no longer. A character takes at most 4 bytes: a prefix of 4 bytes a
// character holds enough of them, whatever the label's length.
QString Shown(std::string_view Label, int Chars) {
  std::size_t Take = std::min(Label.size(), std::size_t{4} * static_cast<std::size_t>(Chars + 1));
  // Not inside a character (which has at most 3 bytes after its first).
  for (int Back = 0; Back < 3 && Take > 0 && Take < Label.size() &&
                     (static_cast<unsigned char>(Label[Take]) & 0xC0) == 0x80;
       ++Back)
    --Take;
  QString Text = FromUtf8(Label.substr(0, Take));
  if (Text.size() <= Chars) return Text;
  Text.truncate(Chars);
  if (Text.back().isHighSurrogate()) Text.chop(1);
  return Text + QChar(0x2026);
}

}  // namespace

QVariant TTreeViewAccess::Model::data(const QModelIndex& Index, int Role) const {
  if (!Tree || Empty || !Index.isValid()) return {};
  TTreeNode* N = NodeOf(Index);
  switch (Role) {
    case Qt::DisplayRole:
      return Shown(N->GetTextView(), ShownChars);
    case Qt::EditRole:
      return FromUtf8(N->GetTextView());
    case Qt::DecorationRole: {
      TImageList* Images = Tree->FImages;
      if (!Images) return {};
      TCustomTreeView::TView& V = View(Tree);
      const bool Selected = N == Tree->FSelected;
      // The handlers may set the node's indexes; that must not signal a change
      // from inside a paint.
      V.InData = true;
      Dispatch(Tree, [&] {
        if (Selected)
          Tree->OnGetSelectedIndex(Tree, N);
        else
          Tree->OnGetImageIndex(Tree, N);
      });
      V.InData = false;
      const QPixmap P = ImageListPixmap(Images, Selected ? N->GetSelectedIndex() : N->GetImageIndex());
      if (P.isNull()) return {};
      QIcon Icon;
      Icon.addPixmap(P, QIcon::Normal);
      Icon.addPixmap(P, QIcon::Selected);  // drawn as it is, not tinted
      return Icon;
    }
    default:
      return {};
  }
}
