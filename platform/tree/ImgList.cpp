/*
 * Keeps lists of small pictures, moves icons in and out of them, and builds a list of standard
 * icons from the current Qt style. A list reaches its size and pictures through a shared handle,
 * so lists given the same handle see the same pictures. Pictures are scaled to the list's size on
 * the way in, and edits end in Change, which tells the registered links and then the list's own
 * event.
 */
#include "platform/ImgList.h"

#include "ImgList_p.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

struct TImageListData {
  int Width = 16;
  int Height = 16;
  std::vector<QPixmap> Images;
};

struct TIconImage {
  QPixmap Pixmap;
};

namespace {

[[noreturn]] void IndexError() { throw EInvalidOperation("Invalid ImageList Index"); }

// The aspect ratio is kept, so the result can be smaller than the cell: a 32 by 16 source asked to
// fit 16 by 16 comes back 16 by 8.
QPixmap Fitted(const QPixmap& Source, int Width, int Height) {
  if (Source.width() == Width && Source.height() == Height) return Source;
  return Source.scaled(Width, Height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// ---------------------------------------------------------------------------
TIcon::TIcon() = default;
TIcon::~TIcon() = default;

bool TIcon::Empty() const noexcept { return !FImage || FImage->Pixmap.isNull(); }
int TIcon::GetWidth() const noexcept { return Empty() ? 0 : FImage->Pixmap.width(); }
int TIcon::GetHeight() const noexcept { return Empty() ? 0 : FImage->Pixmap.height(); }
// Both icons then share one image; a null Source empties this one.
void TIcon::Assign(const TIcon* Source) { FImage = Source ? Source->FImage : nullptr; }

QPixmap TIconAccess::Pixmap(const TIcon& Icon) { return Icon.FImage ? Icon.FImage->Pixmap : QPixmap(); }
void TIconAccess::SetPixmap(TIcon& Icon, const QPixmap& Pixmap) {
  // A new image replaces the old one rather than being written into it, so icons that were
  // assigned from this one keep their picture.
  Icon.FImage = std::make_shared<const TIconImage>(TIconImage{Pixmap});
}

// ---------------------------------------------------------------------------
TCustomImageList::TCustomImageList(TComponent* AOwner)
    : TComponent(AOwner), FHandle(std::make_shared<TImageListData>()) {}

TCustomImageList::~TCustomImageList() = default;

int TCustomImageList::GetCount() const noexcept { return static_cast<int>(FHandle->Images.size()); }
int TCustomImageList::GetWidth() const noexcept { return FHandle->Width; }
int TCustomImageList::GetHeight() const noexcept { return FHandle->Height; }

void TCustomImageList::SetWidth(int Value) {
  if (Value == FHandle->Width) return;
  // The stored pictures were fitted to the old size, so a new width drops them all and the caller
  // has to add them again. Setting the same width keeps them.
  FHandle->Width = Value;
  FHandle->Images.clear();
  Change();
}

void TCustomImageList::SetHeight(int Value) {
  if (Value == FHandle->Height) return;
  FHandle->Height = Value;
  FHandle->Images.clear();
  Change();
}

void TCustomImageList::SetHandle(TImageListHandle Value) {
  // The getters use FHandle without a check, so a null Value becomes fresh, empty data of the
  // starting size.
  FHandle = Value ? std::move(Value) : std::make_shared<TImageListData>();
  Change();
}

void TCustomImageList::Move(int CurIndex, int NewIndex) {
  auto& Images = FHandle->Images;
  const int Count = GetCount();
  if (CurIndex < 0 || CurIndex >= Count || NewIndex < 0 || NewIndex >= Count) IndexError();
  if (CurIndex == NewIndex) return;
  const auto Cur = Images.begin() + CurIndex;
  const auto New = Images.begin() + NewIndex;
  // The moved picture ends up at NewIndex and those between shift by one place. With A B C D,
  // moving 0 to 2 gives B C A D, and moving 2 to 0 gives C A B D.
  if (CurIndex < NewIndex)
    std::rotate(Cur, Cur + 1, New + 1);
  else
    std::rotate(New, Cur, Cur + 1);
  Change();
}

void TCustomImageList::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) IndexError();
  FHandle->Images.erase(FHandle->Images.begin() + Index);
  Change();
}

void TCustomImageList::Clear() {
  FHandle->Images.clear();
  Change();
}

// A bad index throws even when Icon is null.
void TCustomImageList::GetIcon(int Index, TIcon* Icon) const {
  if (Index < 0 || Index >= GetCount()) IndexError();
  if (Icon) TIconAccess::SetPixmap(*Icon, FHandle->Images[static_cast<std::size_t>(Index)]);
}

int TCustomImageList::AddIcon(const TIcon* Icon) {
  if (!Icon || Icon->Empty()) throw EInvalidOperation("Invalid image");
  FHandle->Images.push_back(Fitted(TIconAccess::Pixmap(*Icon), FHandle->Width, FHandle->Height));
  Change();
  return GetCount() - 1;
}

// Null and repeated links are ignored, so a link is told once per change. The list holds bare
// pointers it does not own: a link must be unregistered before it is destroyed.
void TCustomImageList::RegisterChanges(TChangeLink* Link) {
  if (Link && std::find(FLinks.begin(), FLinks.end(), Link) == FLinks.end()) FLinks.push_back(Link);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), Link), FLinks.end());
}

void TCustomImageList::Change() {
  // A handler may unregister its link; walk a copy.
  const std::vector<TChangeLink*> Links = FLinks;
  for (TChangeLink* L : Links) L->OnChange(this);
  OnChange(this);
}

// Unlike GetIcon, a missing list or an index out of range, such as -1, gives a null pixmap instead
// of an exception.
QPixmap ImageListPixmap(const TCustomImageList* List, int Index) {
  if (!List || Index < 0 || Index >= List->GetCount()) return {};
  return List->GetHandle()->Images[static_cast<std::size_t>(Index)];
}

// ---------------------------------------------------------------------------
namespace {

// The desktop's small icons, in the order the shell's list has them.
constexpr QStyle::StandardPixmap SystemIcons[] = {
    QStyle::SP_FileIcon,      QStyle::SP_DirClosedIcon, QStyle::SP_ComputerIcon, QStyle::SP_DirOpenIcon,
    QStyle::SP_DriveHDIcon,   QStyle::SP_TrashIcon,     QStyle::SP_DriveCDIcon,  QStyle::SP_DesktopIcon,
};

// A style without artwork for an icon (a bare platform theme) still gets a
// distinct image, so that the list keeps its indexes.
QPixmap Placeholder(int Size, int Which) {
  QPixmap P(Size, Size);
  P.fill(Qt::transparent);
  QPainter Painter(&P);
  Painter.setPen(Qt::darkGray);
  // Hues lie 45 degrees apart, so places 0 to 7 get 0 to 315 and all differ; a ninth icon would
  // wrap round to the first hue.
  Painter.setBrush(QColor::fromHsv((Which * 45) % 360, 160, 220));
  Painter.drawRect(1, 2, Size - 3, Size - 5);
  return P;
}

}  // namespace

// Builds a new list on each call that asks for small system icons and sets Info to the place of
// Path's icon in it. Other requests get an empty handle and leave Info untouched.
TImageListHandle SHGetFileInfoW(const String& Path, uint32_t FileAttributes, SHFILEINFOW& Info, uint32_t Flags) {
  (void)FileAttributes;
  // Styles and pixmaps need the application object, so nothing can be built before it exists.
  if ((Flags & SHGFI_SYSICONINDEX) == 0 || (Flags & SHGFI_SMALLICON) == 0 || !qApp)
    return {};

  auto Data = std::make_shared<TImageListData>();
  QStyle* Style = QApplication::style();
  int Which = 0;
  for (QStyle::StandardPixmap Sp : SystemIcons) {
    QPixmap P = Style ? Style->standardIcon(Sp).pixmap(Data->Width, Data->Height) : QPixmap();
    if (P.isNull()) P = Placeholder(Data->Width, Which);
    Data->Images.push_back(Fitted(P, Data->Width, Data->Height));
    ++Which;
  }

  // The index of Path's own icon: a drive root, a folder or a document.
  const QString Native = QString::fromUtf8(Path.c_str());
  // Tested before the folder check, since a root is a folder too. The length test also guards
  // Native[1]. The numbers stored below are places in SystemIcons, 4 being the hard drive, 1 the
  // closed folder and 0 the file, so reordering that table means changing them.
  const bool DriveRoot = Native.size() <= 3 && Native.size() >= 2 && Native[1] == u':';
  if (DriveRoot || Native == u"/")
    Info.iIcon = 4;
  else if (QFileInfo(Native).isDir())
    Info.iIcon = 1;
  else
    Info.iIcon = 0;
  Info.szDisplayName = Path;
  return Data;
}

// Runs while the program's statics are initialised. The 16s tested here repeat the starting size
// in TImageListData and must change with it.
static const bool ImgListRegistered = [] {
  RegisterClass<TCustomImageList, TComponent>("TCustomImageList")
      .IntegerProp("Height", &TCustomImageList::GetHeight, &TCustomImageList::SetHeight)
      .Default([](TCustomImageList* L) { return L->GetHeight() == 16; })
      .BooleanProp("Masked", &TCustomImageList::GetMasked, &TCustomImageList::SetMasked)
      .Default([](TCustomImageList* L) { return L->GetMasked(); })
      .BooleanProp("ShareImages", &TCustomImageList::GetShareImages, &TCustomImageList::SetShareImages)
      .Default([](TCustomImageList* L) { return !L->GetShareImages(); })
      .IntegerProp("Width", &TCustomImageList::GetWidth, &TCustomImageList::SetWidth)
      .Default([](TCustomImageList* L) { return L->GetWidth() == 16; })
      .EventProp("OnChange", &TCustomImageList::OnChange);
  RegisterClass<TImageList, TCustomImageList>("TImageList");
  return true;
}();
