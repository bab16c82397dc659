/*
 * Finds a tree's nodes by label, the way its user does, and drives its in-place editor with
 * simulated keys. The click point builds on the label lookup, while the list of rows comes from
 * the widget's own item model. In the fixture MakeForm has to run first, because Show and the
 * placing of controls both use the form.
 */
#include "ShownTree.h"

#include "platform/Locale.h"
#include "Testing.h"
#include "TreeViewProbe.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAbstractItemView>

namespace TestTree {

TTreeNode* NodeNamed(const TCustomTreeView* Tree, const String& Text) {
  for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext())
    if (N->GetText() == Text) return N;
  return nullptr;
}

TPoint PointOf(const TCustomTreeView* Tree, const String& Text) {
  TTreeNode* N = NodeNamed(Tree, Text);
  if (!N) {
    ADD_FAILURE() << "no node " << Text;
    return {};
  }
  // Scrolling moves the label, so its rectangle is measured only afterwards.
  N->MakeVisible();
  return N->DisplayRect(true).CenterPoint();
}

std::vector<TTreeNode*> ShownNodes(TCustomTreeView* Tree) {
  std::vector<TTreeNode*> Rows;
  QAbstractItemModel* Model = TreeViewWidget(Tree)->model();
  // The model is flat here: each row's index carries its node in the internal pointer.
  for (int Row = 0; Row < Model->rowCount(); ++Row)
    Rows.push_back(static_cast<TTreeNode*>(Model->index(Row, 0).internalPointer()));
  return Rows;
}

void TypeLabel(TCustomTreeView* Tree, const String& Text, uint16_t Key) {
  // ASSERT_TRUE returns from this helper only; the calling test runs on after a failure.
  ASSERT_TRUE(Testing::WaitFor([&] { return Tree->IsEditing(); })) << "no in-place editor";
  Testing::PressKey('A', {ssCtrl});
  Testing::TypeText(Text);
  Testing::PressKey(Key);
  ASSERT_TRUE(Testing::WaitFor([&] { return !Tree->IsEditing(); }));
}

TShownTreeTest::TShownTreeTest() = default;
TShownTreeTest::~TShownTreeTest() = default;

void TShownTreeTest::MakeForm(int Width, int Height) {
  SetUserLocale("en_US.UTF-8");
  Form = std::make_unique<TForm>(nullptr);
  Form->SetBounds(0, 0, Width, Height);
}

void TShownTreeTest::Show(TCustomTreeView* Watched) {
  Tester = std::make_unique<QAbstractItemModelTester>(TreeViewModel(Watched),
                                                      QAbstractItemModelTester::FailureReportingMode::Fatal);
  Testing::ShowForm(Form.get());
}

void TShownTreeTest::TearDown() {
  // The tester watches the model of a tree on the form, so it goes before the form.
  Tester.reset();
  Form.reset();
  SetUserLocale("");
}

}  // namespace TestTree
