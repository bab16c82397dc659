// The tree view's filter: which nodes show for a text, in the user's
// language whatever the case and accents; the expansion given back when the
// text goes; edits while filtered; the matches in tree order. Qt's model
// tester watches every change the widget is told of.

#include "platform/ComCtrls.h"
#include "platform/Forms.h"
#include "platform/Locale.h"
#include "LabelSearch_p.h"
#include "ShownTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Finding a text in one label

struct TSearchCase {
  const char* Locale;
  const char* Query;
  const char* Label;
  const char* Emphasised;  // the part of Label found; nullptr: not found
};

class LabelSearchCases : public ::testing::TestWithParam<TSearchCase> {
protected:
  void TearDown() override { SetUserLocale(""); }
};

TEST_P(LabelSearchCases, FindsWhatAReaderWould) {
  const TSearchCase& C = GetParam();
  SetUserLocale(C.Locale);
  const TLabelSearch Search(C.Query);
  EXPECT_EQ(Search.Matches(C.Label), C.Emphasised != nullptr);
  const auto [First, Last] = Search.Find(C.Label);
  if (!C.Emphasised) {
    EXPECT_EQ(First, std::string::npos);
    return;
  }
  ASSERT_NE(First, std::string::npos);
  EXPECT_EQ(std::string(C.Label).substr(First, Last - First), C.Emphasised);
}

INSTANTIATE_TEST_SUITE_P(
    TreeFilter, LabelSearchCases,
    ::testing::Values(
        TSearchCase{"en_US", "creme", "Crème brûlée", "Crème"},
        TSearchCase{"en_US", "BRULEE", "Crème brûlée", "brûlée"},
        TSearchCase{"en_US", "ÉCLAIRS", "Éclairs", "Éclairs"},
        TSearchCase{"en_US", "eclair", "ÉCLAIRS au café", "ÉCLAIR"},
        // Decomposed: e and a combining acute accent; the accent goes with its letter.
        TSearchCase{"en_US", "cafe", "Cafe\xCC\x81 noir", "Cafe\xCC\x81"},
        TSearchCase{"en_US", "CAFÉ", "Cafe\xCC\x81 noir", "Cafe\xCC\x81"},
        TSearchCase{"en_US", "fé n", "Cafe\xCC\x81 noir", "fe\xCC\x81 n"},
        TSearchCase{"en_US", "strasse", "Große Straße", "Straße"},
        TSearchCase{"en_US", "istanbul", "İstanbul", "İstanbul"},
        TSearchCase{"en_US", "tea", "Tarte Tatin", nullptr},
        TSearchCase{"en_US", "a", "", nullptr},
        // Swedish å and ä are letters of their own, not a with accents.
        TSearchCase{"en_US", "ar", "Året runt", "År"},
        TSearchCase{"sv_SE", "ar", "Året runt", nullptr},
        TSearchCase{"sv_SE", "ÅR", "Året runt", "År"},
        TSearchCase{"sv_SE", "ar", "Sommarår", "ar"}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

// ---------------------------------------------------------------------------
// The filter over a small tree

// A tree from an outline: a line per node, two spaces per level.
void Build(TTreeNodes* Nodes, const std::string& Outline) {
  std::vector<TTreeNode*> Parents;
  std::size_t Start = 0;
  while (Start < Outline.size()) {
    std::size_t End = Outline.find('\n', Start);
    if (End == std::string::npos) End = Outline.size();
    const std::string Line = Outline.substr(Start, End - Start);
    Start = End + 1;
    const std::size_t Indent = Line.find_first_not_of(' ');
    if (Indent == std::string::npos) continue;
    const std::size_t Level = Indent / 2;
    Parents.resize(Level);
    Parents.push_back(Nodes->AddChild(Level ? Parents[Level - 1] : nullptr, Line.substr(Indent)));
  }
}

// Shared by most cases. "Notes" is the root of a demo-like tree.
const char* const Recipes =
    "Notes\n"
    "  Desserts\n"
    "    Crème brûlée\n"
    "    Éclairs\n"
    "    Tarte Tatin\n"
    "  Drinks\n"
    "    Cafe\xCC\x81 noir\n"
    "    Tea\n"
    "  Recipes\n"
    "    Breads\n"
    "      Sourdough\n"
    "    Creamy soup\n";

class TreeFilter : public TestTree::TShownTreeTest {
protected:
  void SetUp() override {
    MakeForm(300, 400);
    Tree = Place<TTreeView>(0, 0, 300, 400);
    Show(Tree);
  }

  TTreeNode* N(const std::string& Text) const {
    TTreeNode* Node = TestTree::NodeNamed(Tree, Text);
    if (!Node) ADD_FAILURE() << "no node " << Text;
    return Node;
  }

  // What a user sees, a line per row: indented by level, + for an expanded
  // node and - for a collapsed one with children, * after a match. The
  // widget's rows and the nodes' own idea of what is visible must agree.
  std::string Shown() const {
    std::string Picture, Walked, Labels;
    for (const TTreeNode* Node : TestTree::ShownNodes(Tree)) {
      Picture += std::string(2 * static_cast<std::size_t>(Node->GetLevel()), ' ') +
                 (!Node->HasChildren() ? " " : Node->GetExpanded() ? "+" : "-") + Node->GetText() +
                 (Tree->IsMatch(Node) ? " *" : "") + "\n";
      Labels += Node->GetText() + "\n";
    }
    const TTreeNode* First = Tree->GetItems()->GetFirstNode();
    while (First && !First->IsVisible()) First = First->GetNextSibling();
    for (const TTreeNode* Node = First; Node; Node = Node->GetNextVisible()) Walked += Node->GetText() + "\n";
    EXPECT_EQ(Walked, Labels) << "GetNextVisible and the widget's rows differ";
    return Picture;
  }

  TTreeView* Tree = nullptr;
};

struct TFilterCase {
  const char* Name;
  const char* Outline;
  const char* Text;
  const char* Expected;
  int Matches;
};

class FilterCases : public TreeFilter, public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(FilterCases, ShowsTheMatchesAndThePathToEach) {
  const TFilterCase& C = GetParam();
  Build(Tree->GetItems(), C.Outline);
  Tree->GetItems()->GetFirstNode()->Expand(false);
  Tree->SetFilterText(C.Text);
  EXPECT_EQ(Shown(), C.Expected);
  EXPECT_EQ(Tree->GetMatchCount(), C.Matches);
}

INSTANTIATE_TEST_SUITE_P(
    TreeFilter, FilterCases,
    ::testing::Values(
        TFilterCase{"AccentsIgnored", Recipes, "creme", "+Notes\n  +Desserts\n     Crème brûlée *\n", 1},
        TFilterCase{"CaseIgnored", Recipes, "ÉCLAIRS", "+Notes\n  +Desserts\n     Éclairs *\n", 1},
        TFilterCase{"CombiningCharacters", Recipes, "café", "+Notes\n  +Drinks\n     Cafe\xCC\x81 noir *\n", 1},
        TFilterCase{"PathNodesDoNotMatch", Recipes, "e",
                    "+Notes *\n"
                    "  +Desserts *\n     Crème brûlée *\n     Éclairs *\n     Tarte Tatin *\n"
                    "  +Drinks\n     Cafe\xCC\x81 noir *\n     Tea *\n"
                    "  +Recipes *\n    -Breads *\n     Creamy soup *\n",
                    10},
        TFilterCase{"DeepMatch", Recipes, "dough", "+Notes\n  +Recipes\n    +Breads\n       Sourdough *\n", 1},
        TFilterCase{"NoMatchShowsNothing", Recipes, "zzz", "", 0},
        TFilterCase{"TheRootsOwnCaption", Recipes, "NOTES", "-Notes *\n", 1},
        TFilterCase{"EverythingMatches", "aa\n  ab\n    abc\n  ac\nba\n", "a",
                    "+aa *\n  +ab *\n     abc *\n   ac *\n ba *\n", 5}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TreeFilter, ClearingGivesBackTheExpansionWithThePickedMatchSelected) {
  Build(Tree->GetItems(), Recipes);
  N("Notes")->Expand(false);
  N("Recipes")->Expand(false);
  Tree->SetSelected(N("Tea"));
  const std::string Before = Shown();
  ASSERT_EQ(Before, "+Notes\n  -Desserts\n  +Drinks\n     Cafe\xCC\x81 noir\n     Tea\n  +Recipes\n    -Breads\n"
                    "     Creamy soup\n");

  // The selection lies hidden while the filter shows other nodes; clearing
  // with nothing picked gives back the tree exactly.
  Tree->SetFilterText("dough");
  EXPECT_EQ(Tree->GetSelected(), N("Tea"));
  EXPECT_FALSE(N("Tea")->IsVisible());
  Tree->SetFilterText("");
  EXPECT_EQ(Shown(), Before);
  EXPECT_EQ(Tree->GetSelected(), N("Tea"));

  // A text typed a letter at a time, a match picked, the text cleared.
  for (const char* Text : {"c", "cr", "cre"}) Tree->SetFilterText(Text);
  EXPECT_EQ(Shown(), "+Notes\n  +Desserts\n     Crème brûlée *\n  +Recipes\n     Creamy soup *\n");
  Tree->SetSelected(N("Crème brûlée"));
  Tree->SetFilterText("");
  EXPECT_EQ(Tree->GetSelected(), N("Crème brûlée"));
  EXPECT_EQ(Shown(), "+Notes\n  +Desserts\n     Crème brûlée\n     Éclairs\n     Tarte Tatin\n  +Drinks\n"
                     "     Cafe\xCC\x81 noir\n     Tea\n  +Recipes\n    -Breads\n     Creamy soup\n");
  EXPECT_EQ(Tree->GetMatchCount(), 0);
}

TEST_F(TreeFilter, EditsWhileFilteredKeepTheViewInStep) {
  Build(Tree->GetItems(), Recipes);
  N("Notes")->Expand(false);
  Tree->SetFilterText("ea");
  ASSERT_EQ(Shown(), "+Notes\n  +Drinks\n     Tea *\n  +Recipes\n    -Breads *\n     Creamy soup *\n");
  ASSERT_EQ(Tree->GetMatchCount(), 3);

  // Renamed so that it no longer matches: it stays until the text changes.
  N("Tea")->SetText("Green tisane");
  EXPECT_EQ(Shown(), "+Notes\n  +Drinks\n     Green tisane\n  +Recipes\n    -Breads *\n     Creamy soup *\n");
  EXPECT_EQ(Tree->GetMatchCount(), 2);
  // A path node renamed to match is marked.
  N("Drinks")->SetText("Tea and drinks");
  EXPECT_EQ(Tree->GetMatchCount(), 3);

  // A node added under a folder on screen shows there; under a hidden one
  // it does not, until it is selected.
  Tree->GetItems()->AddChildFirst(N("Recipes"), "Bean stew");
  TTreeNode* Hidden = Tree->GetItems()->AddChild(N("Desserts"), "Meringue");
  EXPECT_EQ(Shown(), "+Notes\n  +Tea and drinks *\n     Green tisane\n  +Recipes\n     Bean stew *\n"
                     "    -Breads *\n     Creamy soup *\n");
  EXPECT_EQ(Tree->GetMatchCount(), 4);
  Tree->SetSelected(Hidden);
  EXPECT_EQ(Shown(), "+Notes\n  +Desserts\n     Meringue\n  +Tea and drinks *\n     Green tisane\n  +Recipes\n"
                     "     Bean stew *\n    -Breads *\n     Creamy soup *\n");

  // A hidden node moved into a folder on screen shows there, as an added one does.
  N("Sourdough")->MoveTo(N("Recipes"), naAddChild);
  EXPECT_EQ(Shown(), "+Notes\n  +Desserts\n     Meringue\n  +Tea and drinks *\n     Green tisane\n  +Recipes\n"
                     "     Bean stew *\n     Breads *\n     Creamy soup *\n     Sourdough\n");
  // Deleting a match; the selection moves to a sibling on screen.
  Tree->SetSelected(N("Bean stew"));
  N("Bean stew")->Delete();
  EXPECT_EQ(Tree->GetSelected(), N("Breads"));
  EXPECT_EQ(Tree->GetMatchCount(), 3);

  // A new text starts from the labels as they are now: nothing of a node
  // deleted, whether the text extends the last or not.
  Tree->SetFilterText("bean");
  EXPECT_EQ(Tree->GetMatchCount(), 0);
  Tree->SetFilterText("stew");
  EXPECT_EQ(Tree->GetMatchCount(), 0);
  Tree->SetFilterText("tea");
  EXPECT_EQ(Shown(), "+Notes\n  -Tea and drinks *\n");
  // Cleared: the expansion from before the filter, and the path to the selection.
  Tree->SetFilterText("");
  EXPECT_EQ(Shown(), "+Notes\n  -Desserts\n  -Tea and drinks\n  +Recipes\n     Breads\n     Creamy soup\n"
                     "     Sourdough\n");
  EXPECT_EQ(Tree->GetSelected(), N("Breads"));
}

TEST_F(TreeFilter, ExpandingWhileFilteredShowsNoHiddenChild) {
  Build(Tree->GetItems(), Recipes);
  Tree->SetFilterText("desserts");
  ASSERT_EQ(Shown(), "+Notes\n  -Desserts *\n");
  N("Desserts")->Expand(false);
  EXPECT_EQ(Shown(), "+Notes\n  +Desserts *\n");
  N("Notes")->Collapse(false);
  EXPECT_EQ(Shown(), "-Notes\n");
  N("Notes")->Expand(true);
  EXPECT_EQ(Shown(), "+Notes\n  +Desserts *\n");
}

TEST_F(TreeFilter, MatchesFollowTreeOrderRoundTheEnds) {
  Build(Tree->GetItems(), Recipes);
  Tree->SetFilterText("r");
  // Notes is no match: no r in it.
  const std::vector<std::string> Order = {"Desserts", "Crème brûlée", "Éclairs", "Tarte Tatin", "Drinks",
                                          "Cafe\xCC\x81 noir", "Recipes", "Breads", "Sourdough", "Creamy soup"};
  ASSERT_EQ(Tree->GetMatchCount(), static_cast<int>(Order.size()));
  struct TStep {
    const char* From;  // nullptr: no node
    bool Backward;
    const char* Expected;
  };
  const TStep Steps[] = {
      {nullptr, false, "Desserts"},      {nullptr, true, "Creamy soup"},     {"Notes", false, "Desserts"},
      {"Desserts", true, "Creamy soup"}, {"Sourdough", false, "Creamy soup"}, {"Tea", false, "Recipes"},
      {"Tea", true, "Cafe\xCC\x81 noir"}, {"Creamy soup", false, "Desserts"}, {"Notes", true, "Creamy soup"}};
  for (const TStep& S : Steps) {
    TTreeNode* Found = Tree->FindMatch(S.From ? N(S.From) : nullptr, S.Backward);
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->GetText(), S.Expected) << (S.From ? S.From : "-") << (S.Backward ? " backward" : "");
  }
  // Round the whole tree: every match once.
  std::vector<std::string> Visited;
  for (TTreeNode* M = Tree->FindMatch(nullptr, false); Visited.size() < Order.size(); M = Tree->FindMatch(M, false))
    Visited.push_back(M->GetText());
  EXPECT_EQ(Visited, Order);
  Tree->SetFilterText("nothing like it");
  EXPECT_EQ(Tree->FindMatch(nullptr, false), nullptr);
}

TEST_F(TreeFilter, ARebuildWhileFilteredIsFilteredToo) {
  Build(Tree->GetItems(), Recipes);
  Tree->SetFilterText("tea");
  {
    TTreeNodesUpdate Update(Tree->GetItems());
    Tree->GetItems()->Clear();
    Build(Tree->GetItems(), "Notes\n  Teas\n    Green\n  Coffee\n");
    Tree->GetItems()->GetFirstNode()->Expand(false);
  }
  EXPECT_EQ(Shown(), "+Notes\n  -Teas *\n");
  Tree->SetFilterText("");
  EXPECT_EQ(Shown(), "+Notes\n  -Teas\n   Coffee\n");
}

}  // namespace
