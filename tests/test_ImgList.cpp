// Image lists, icons, and the stand-in for the shell's small icon list.

#include "platform/ImgList.h"
#include "ImgList_p.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPixmap>

#include <memory>
#include <vector>

namespace {

QImage ImageAt(const TCustomImageList& List, int Index) { return ImageListPixmap(&List, Index).toImage(); }

// A list of five plain images, told apart by their colour.
class ColouredList : public ::testing::Test {
protected:
  void SetUp() override { Fill(); }
  void Fill() {
    List->Clear();
    for (int I = 0; I < 5; ++I) {
      QPixmap P(16, 16);
      P.fill(QColor::fromRgb(I * 40, 0, 0));
      TIcon Icon;
      TIconAccess::SetPixmap(Icon, P);
      List->AddIcon(&Icon);
    }
  }
  // The colours' numbers, in list order.
  std::vector<int> Order() const {
    std::vector<int> R;
    for (int I = 0; I < List->GetCount(); ++I) R.push_back(QColor(ImageAt(*List, I).pixel(0, 0)).red() / 40);
    return R;
  }
  std::unique_ptr<TImageList> List = std::make_unique<TImageList>(nullptr);
};

TEST_F(ColouredList, MoveTakesOutAndReinserts) {
  struct TCase {
    int Cur, New;
    std::vector<int> Expected;
  };
  const TCase Cases[] = {
      {2, 0, {2, 0, 1, 3, 4}}, {0, 4, {1, 2, 3, 4, 0}}, {4, 0, {4, 0, 1, 2, 3}},
      {1, 3, {0, 2, 3, 1, 4}}, {3, 1, {0, 3, 1, 2, 4}}, {2, 2, {0, 1, 2, 3, 4}},
  };
  for (const TCase& C : Cases) {
    Fill();
    List->Move(C.Cur, C.New);
    EXPECT_EQ(Order(), C.Expected) << "Move(" << C.Cur << ", " << C.New << ")";
  }
}

TEST_F(ColouredList, BadIndexesRaiseAndLeaveTheList) {
  EXPECT_THROW(List->Move(5, 0), EInvalidOperation);
  EXPECT_THROW(List->Move(0, -1), EInvalidOperation);
  EXPECT_THROW(List->Delete(5), EInvalidOperation);
  TIcon Icon;
  EXPECT_THROW(List->GetIcon(-1, &Icon), EInvalidOperation);
  EXPECT_THROW(List->AddIcon(&Icon), EInvalidOperation);  // an empty icon
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ColouredList, IconsCopyImagesAndChangeLinksHear) {
  int Heard = 0;
  struct TListener {
    int* Count;
    void Changed(TObject*) { ++*Count; }
  } Listener{&Heard};
  TChangeLink Link;
  Link.OnChange = TNotifyEvent(&Listener, &TListener::Changed);
  List->RegisterChanges(&Link);

  TIcon Icon;
  List->GetIcon(3, &Icon);
  EXPECT_EQ(Icon.GetWidth(), 16);
  EXPECT_EQ(List->AddIcon(&Icon), 5);
  EXPECT_EQ(ImageAt(*List, 5), ImageAt(*List, 3));
  List->Delete(3);  // the copy does not share the entry it came from
  EXPECT_EQ(QColor(ImageAt(*List, 4).pixel(0, 0)).red() / 40, 3);
  EXPECT_EQ(Heard, 2);

  List->UnRegisterChanges(&Link);
  List->Clear();
  EXPECT_EQ(Heard, 2);
  EXPECT_EQ(List->GetCount(), 0);
}

TEST(SystemIconList, EachCallBuildsAFreshListOfSmallIcons) {
  SHFILEINFOW Info;
  TImageListHandle A = SHGetFileInfoW("C:\\", 0, Info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  TImageListHandle B = SHGetFileInfoW("C:\\", 0, Info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  ASSERT_TRUE(A && B);
  EXPECT_NE(A, B);
  TImageList L1(nullptr), L2(nullptr);
  L1.SetHandle(A);
  L2.SetHandle(B);
  EXPECT_GE(L1.GetCount(), 6);
  EXPECT_EQ(L1.GetWidth(), 16);
  EXPECT_EQ(L1.GetHeight(), 16);
  for (int I = 0; I < 3; ++I) EXPECT_FALSE(ImageAt(L1, I).isNull());
  // Document, folder and computer are three different pictures.
  EXPECT_NE(ImageAt(L1, 0), ImageAt(L1, 1));
  EXPECT_NE(ImageAt(L1, 1), ImageAt(L1, 2));
  EXPECT_NE(ImageAt(L1, 0), ImageAt(L1, 2));
  // Rearranging one list leaves the other alone.
  L1.Move(2, 0);
  EXPECT_EQ(ImageAt(L2, 2), ImageAt(L1, 0));
  EXPECT_FALSE(SHGetFileInfoW("C:\\", 0, Info, SHGFI_SYSICONINDEX));
}

// The steps the tree view component takes to build its default images.
TEST(SystemIconList, DefaultTreeImagesHaveTheirRoles) {
  SHFILEINFOW Info;
  TImageList Shell(nullptr);
  Shell.SetHandle(SHGetFileInfoW("C:\\", 0, Info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  const QImage Document = ImageAt(Shell, 0), Folder = ImageAt(Shell, 1), Computer = ImageAt(Shell, 2);

  TImageList Images(nullptr);
  Images.SetMasked(false);
  Images.SetHandle(SHGetFileInfoW("C:\\", 0, Info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  Images.SetShareImages(true);
  Images.Move(2, 0);
  Images.Move(2, 1);
  for (int I = Images.GetCount() - 1; I >= 3; --I) Images.Delete(I);
  TIcon Icon;
  Images.GetIcon(1, &Icon);
  Images.AddIcon(&Icon);
  Images.GetIcon(2, &Icon);
  Images.AddIcon(&Icon);

  ASSERT_EQ(Images.GetCount(), 5);
  const QImage Expected[] = {Computer, Folder, Document, Folder, Document};  // root, folder, item, selected ...
  for (int I = 0; I < 5; ++I) EXPECT_EQ(ImageAt(Images, I), Expected[I]) << "image " << I;

  // A second list on the same handle sees the same images: the handle is shared, not copied.
  TImageList Other(nullptr);
  Other.SetHandle(Images.GetHandle());
  Other.Delete(4);
  EXPECT_EQ(Images.GetCount(), 4);
}

}  // namespace
