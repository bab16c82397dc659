// A stored form may name classes that its program never refers to in code.
// This program refers to one class of each unit (the tool bar, the memo) and
// reads a form naming the others: the library must have linked and registered
// them all the same. Nothing here may name TTreeView or TDBNavigator, or the
// linker would bring them in for that alone.

#include "platform/ComCtrls.h"
#include "platform/DBCtrls.h"
#include "platform/Forms.h"
#include "platform/Streaming.h"

#include <gtest/gtest.h>

#include <utility>

TEST(UnitLinking, AFormReadsTheClassesOfAUnitWhoseOtherClassesAloneTheProgramUses) {
  TForm Form(nullptr);
  new TToolBar(&Form);
  new TDBMemo(&Form);
  ReadComponentFromText(&Form, R"(object Form: TForm
  object Tree: TTreeView
  end
  object Nav: TDBNavigator
  end
end
)");
  const std::pair<const char*, const char*> Parts[] = {{"Tree", "TTreeView"}, {"Nav", "TDBNavigator"}};
  for (const auto& [Name, Class] : Parts) {
    TComponent* Part = Form.FindComponent(Name);
    ASSERT_NE(Part, nullptr) << Name;
    EXPECT_EQ(Part->ClassName(), Class);
  }
}
