#include "TreeModel_p.h"

#include "platform/Forms.h"

#include "ImgList_p.h"
#include "QtGlue_p.h"

#include <QIcon>
#include <QPixmap>

using PlatformInternal::ToQString;

QVariant TTreeViewAccess::Model::data(const QModelIndex& Index, int Role) const {
  if (!Tree || Empty || !Index.isValid()) return {};
  TTreeNode* N = NodeOf(Index);
  switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return ToQString(N->FText);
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
      const QPixmap P = ImageListPixmap(Images, Selected ? N->FSelectedIndex : N->FImageIndex);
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
