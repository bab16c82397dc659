#pragma once
// A tree view as its user meets it: a node by its label, the point to click
// on it, the nodes of the widget's rows, a label typed into its in-place
// editor; and, for the tests of the bare control, a shown form with trees on
// it and Qt's model tester watching.

#include "platform/ComCtrls.h"
#include "platform/Forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAbstractItemModelTester;

namespace TestTree {

// The first node in tree order whose label is Text; nullptr where there is none.
TTreeNode* NodeNamed(const TCustomTreeView* Tree, const String& Text);
// The centre of that node's label, scrolled into view first: where a click
// lands on it. A failure of the test, and (0, 0), where there is no such node.
TPoint PointOf(const TCustomTreeView* Tree, const String& Text);
// The nodes of the widget's rows, top to bottom: one for each node a user sees.
std::vector<TTreeNode*> ShownNodes(TCustomTreeView* Tree);
// Types Text over the label in the in-place editor that is open, as a user
// does (select all, type), ends with Key and waits for the editor to close.
void TypeLabel(TCustomTreeView* Tree, const String& Text, uint16_t Key = VK_RETURN);

// A form of the test's own in the US English label order. SetUp of the
// derived fixture makes it (MakeForm), places its controls (Place) and shows
// it (Show); TearDown ends the model tester, then the form, then gives the
// locale back.
class TShownTreeTest : public ::testing::Test {
protected:
  TShownTreeTest();
  ~TShownTreeTest() override;
  void TearDown() override;

  void MakeForm(int Width, int Height);
  template <class TTree>
  TTree* Place(int Left, int Top, int Width, int Height) {
    auto* Control = new TTree(Form.get());
    Control->SetParent(Form.get());
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
  }
  // Qt's model tester on Watched's item model, in its fatal mode (a breach
  // of Qt's rules for models ends the test program), then the form shown.
  void Show(TCustomTreeView* Watched);

  std::unique_ptr<TForm> Form;
  std::unique_ptr<QAbstractItemModelTester> Tester;
};

}  // namespace TestTree
