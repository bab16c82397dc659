#pragma once
// Image lists and icons, and the stand-in for the shell's small system icon
// list.

#include "platform/Classes.h"

#include <cstdint>
#include <memory>
#include <vector>

// The images of a list live behind a handle that several lists may share:
// changing the images through one list changes them for all of them.
struct TImageListData;
using TImageListHandle = std::shared_ptr<TImageListData>;

// One image, held by value: copying an image list's entry into an icon and
// back leaves the list's entry untouched.
struct TIconImage;

class TIcon : public TObject {
public:
  TIcon();
  ~TIcon() override;

  bool Empty() const noexcept;
  int GetWidth() const noexcept;
  int GetHeight() const noexcept;
  void Assign(const TIcon* Source);

private:
  friend struct TIconAccess;
  std::shared_ptr<const TIconImage> FImage;
};

// Clients that draw from a list register a change link so that they repaint
// when the images change.
class TChangeLink {
public:
  TNotifyEvent OnChange;
};

class TCustomImageList : public TComponent {
public:
  explicit TCustomImageList(TComponent* AOwner);
  ~TCustomImageList() override;

  int GetCount() const noexcept;
  // 16 by 16 unless set; setting either clears the list.
  int GetWidth() const noexcept;
  void SetWidth(int Value);
  int GetHeight() const noexcept;
  void SetHeight(int Value);
  bool GetMasked() const noexcept { return FMasked; }
  void SetMasked(bool Value) noexcept { FMasked = Value; }
  // Whether the list leaves its handle alone when it goes away or is given
  // another handle. The images are reference-counted either way; the flag is
  // kept because stored forms and the component set it.
  bool GetShareImages() const noexcept { return FShareImages; }
  void SetShareImages(bool Value) noexcept { FShareImages = Value; }

  TImageListHandle GetHandle() const noexcept { return FHandle; }
  // Makes this list show the images behind Value (a fresh, empty set when
  // Value is empty). The images are not copied.
  void SetHandle(TImageListHandle Value);

  // The index-taking operations raise EInvalidOperation ("Invalid ImageList
  // Index") for an index outside the list.
  void Move(int CurIndex, int NewIndex);  // takes the image out at CurIndex, reinserts it at NewIndex
  void Delete(int Index);
  void Clear();
  void GetIcon(int Index, TIcon* Icon) const;
  // Appends a copy of Icon's image, scaled to the list's size; returns its
  // index. An empty icon raises EInvalidOperation ("Invalid image").
  int AddIcon(const TIcon* Icon);

  void RegisterChanges(TChangeLink* Link);
  void UnRegisterChanges(TChangeLink* Link);
  TNotifyEvent OnChange;

protected:
  void Change();

private:
  TImageListHandle FHandle;
  bool FMasked = true;
  bool FShareImages = false;
  std::vector<TChangeLink*> FLinks;
};

class TImageList : public TCustomImageList {
public:
  using TCustomImageList::TCustomImageList;
};

// The shell's file information. Only the small system icon list is known:
// with SHGFI_SYSICONINDEX | SHGFI_SMALLICON the call returns a handle to a
// list of the desktop's small icons and puts the index of Path's icon in
// Info.iIcon. Every call builds a fresh list, so that two lists set up from
// it and then rearranged never disturb each other. The list holds:
//   0 a document, 1 a closed folder, 2 a computer (drive), 3 an open folder,
//   4 a hard disk, 5 a trash can, and a few more.
// Other flags return an empty handle.
constexpr uint32_t SHGFI_SMALLICON = 0x1;
constexpr uint32_t SHGFI_SYSICONINDEX = 0x4000;

struct SHFILEINFOW {
  int iIcon = 0;
  String szDisplayName;
};

TImageListHandle SHGetFileInfoW(const String& Path, uint32_t FileAttributes, SHFILEINFOW& Info, uint32_t Flags);
