// Fuzz target: the table's content through the build.
//
// The input is decoded into rows, one cell at a time, the rows are written to
// a fresh SQLite file, and the file is opened through a TADOTable, a
// TDataSource and a TZarnDBTreeView, as the demo opens its own. The tree the
// component builds must equal the one this harness computes by the rules
// the component documents, or the component must raise the conversion error
// of the first cell that cannot be read; and the file must be unchanged.
//
// Input layout: one byte of flags, then per row four cells (key, parent,
// folder flag, label). A cell is one selector byte, and for some labels a few
// bytes more. Most selectors give small keys (-2 to 11), so that duplicates,
// loops and orphans are common; some give wider keys (two bytes, up to 8203)
// for long chains; the rest pick hostile values: NULL, blank
// text, text that spells a number or does not, the 32- and 64-bit limits,
// fractions. Labels are raw bytes (any UTF-8 or none), NULL, numbers, blobs
// or long repeats.

#include "FuzzSupport.h"

#include "platform/Locale.h"
#include "TestDatabase.h"
#include "TreeForm.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Cells: how a value is stored, and what the tree must make of it.

struct TFuzzCell {
  enum class TStore { Null, Integer, Real, Text, Blob } Store = TStore::Null;
  int64_t Integer = 0;
  double Real = 0;
  std::string Text;
  // What reading it as the role's type gives: a value, or an error naming
  // the value as Shown (empty: the value's spelling is not checked).
  bool Bad = false;
  int64_t Value = 0;
  std::string Shown;
};

TFuzzCell Null(int64_t Value) { return {TFuzzCell::TStore::Null, 0, 0, {}, false, Value, {}}; }
TFuzzCell Int(int64_t I, int64_t Value) { return {TFuzzCell::TStore::Integer, I, 0, {}, false, Value, {}}; }
TFuzzCell BadInt(int64_t I) { return {TFuzzCell::TStore::Integer, I, 0, {}, true, 0, std::to_string(I)}; }
TFuzzCell Real(double D, int64_t Value) { return {TFuzzCell::TStore::Real, 0, D, {}, false, Value, {}}; }
TFuzzCell BadReal(double D, std::string Shown) { return {TFuzzCell::TStore::Real, 0, D, {}, true, 0, std::move(Shown)}; }
TFuzzCell Text(std::string T, int64_t Value) { return {TFuzzCell::TStore::Text, 0, 0, std::move(T), false, Value, {}}; }
TFuzzCell BadText(std::string T, bool ShowIt = true) {
  std::string Shown = ShowIt ? T : std::string();
  return {TFuzzCell::TStore::Text, 0, 0, std::move(T), true, 0, std::move(Shown)};
}

// Values of the key and parent columns. Numeric text may be stored as text
// or turned into a number by the column's affinity: both read the same.
const std::vector<TFuzzCell>& IntegerOddities() {
  static const std::vector<TFuzzCell> V = {
      Null(0),
      Text("", 0),
      Text("  \t", 0),
      Text(" 7 ", 7),
      Text("+3", 3),
      Text("1e1", 10),
      Text("1.0", 1),
      Text("-0", 0),
      Real(3.0, 3),
      Int(INT32_MAX, INT32_MAX),
      Int(INT32_MIN, INT32_MIN),
      Int(INT32_MAX - 1, INT32_MAX - 1),
      BadInt(int64_t{INT32_MAX} + 1),
      BadInt(int64_t{INT32_MIN} - 1),
      BadInt(int64_t{1} << 32),
      BadInt((int64_t{1} << 32) + 1),  // would wrap to 1
      BadInt(INT64_MAX),
      BadInt(INT64_MIN),
      BadReal(2.5, "2.5"),
      BadReal(-0.5, "-0.5"),
      BadText("abc"),
      BadText("12abc"),
      BadText("0x1F"),
      BadText("inf"),
      BadText("NaN"),
      BadText("true"),
      BadText("1 2"),
      BadText("99999999999999999999", false),  // stored as a real by affinity, or kept as text
  };
  return V;
}

// Values of the folder flag column.
const std::vector<TFuzzCell>& BooleanOddities() {
  static const std::vector<TFuzzCell> V = {
      Null(0),          Text("", 0),      Text(" ", 0),          Text("\t", 0),       Text("true", 1),
      Text("FALSE", 0), Text(" yes ", 1), Text("No", 0),         Int(2, 1),           Int(-1, 1),
      Int(INT64_MAX, 1), Real(0.5, 1),    Text("0", 0),          Text("1", 1),        Text("0.0", 0),
      BadText("maybe"), BadText("t"),     BadText("yess"),       BadText("2x"),       BadText("inf"),
  };
  return V;
}

class TReader {
public:
  TReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool AtEnd() const { return FPos >= FSize; }
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  std::string Bytes(size_t Count) {
    Count = std::min(Count, FSize - FPos);
    std::string S(reinterpret_cast<const char*>(FData + FPos), Count);
    FPos += Count;
    return S;
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

TFuzzCell IntegerCell(TReader& In) {
  const uint8_t B = In.Byte();
  if (B < 0xA0) {
    const int64_t V = B % 14 - 2;
    return Int(V, V);
  }
  if (B < 0xC0) {  // wider keys, for chains longer than the small ones allow
    const int64_t V = 12 + In.Byte() + 256 * (B - 0xA0);
    return Int(V, V);
  }
  const auto& S = IntegerOddities();
  return S[(B - 0xC0u) % S.size()];
}

TFuzzCell BooleanCell(TReader& In) {
  const uint8_t B = In.Byte();
  if (B < 0x80) return Int(B & 1, B & 1);
  const auto& S = BooleanOddities();
  return S[(B - 0x80u) % S.size()];
}

// Labels: read as strings, never an error. Text keeps its bytes; a number
// stored in the text column becomes its decimal text by affinity.
TFuzzCell LabelCell(TReader& In) {
  const uint8_t B = In.Byte();
  TFuzzCell C;
  switch (B % 16) {
    case 0: return C;  // NULL reads ""
    case 1: {
      const int64_t I = static_cast<int8_t>(In.Byte()) * 1000003LL;
      C.Store = TFuzzCell::TStore::Integer;
      C.Integer = I;
      C.Text = std::to_string(I);
      return C;
    }
    case 2: {
      const size_t Length = (In.Byte() + 1u) * 257u;
      C.Store = TFuzzCell::TStore::Text;
      C.Text = std::string(Length, static_cast<char>(In.Byte()));
      return C;
    }
    case 3:
      C.Store = TFuzzCell::TStore::Blob;
      C.Text = In.Bytes(B >> 4);
      return C;
    default:
      C.Store = TFuzzCell::TStore::Text;
      C.Text = In.Bytes(B >> 4);
      return C;
  }
}

struct TFuzzRow {
  TFuzzCell Key, Parent, Folder, Label;
};

constexpr int MaxRows = 300;

// ---------------------------------------------------------------------------
// The file

TestDb::TCell Stored(const TFuzzCell& C) {
  using S = TFuzzCell::TStore;
  switch (C.Store) {
    case S::Integer: return C.Integer;
    case S::Real: return C.Real;
    case S::Text: return C.Text;
    case S::Blob: return TestDb::TCell::Blob(C.Text);
    default: return {};
  }
}

void WriteTable(const std::string& Path, bool LargeInts, const std::vector<TFuzzRow>& Rows) {
  std::remove(Path.c_str());
  // The demo's table; with LargeInts its key columns declared BIGINT.
  std::string Create = TestDb::Schema();
  for (std::size_t At; LargeInts && (At = Create.find(" INTEGER")) != std::string::npos;)
    Create.replace(At, 8, " BIGINT");
  std::vector<TestDb::TRow> Table;
  for (const TFuzzRow& R : Rows) Table.push_back({Stored(R.Key), Stored(R.Parent), Stored(R.Folder), Stored(R.Label)});
  try {
    TestDb::TSideConnection Db(Path);
    Db.Exec("PRAGMA synchronous=OFF; BEGIN");
    Db.Exec(Create);
    Db.Insert(Table);
    Db.Exec("COMMIT");
  } catch (const EDatabaseError& E) {
    Fuzz::Fail("cannot write " + Path + ": " + E.Message());
  }
}

// ---------------------------------------------------------------------------
// The tree the rules call for, computed without the component.

struct TNodeLine {
  int Level;
  char Kind;  // R, F, I
  std::string Text;
  int64_t Key;
  friend bool operator==(const TNodeLine&, const TNodeLine&) = default;
};

struct TExpected {
  bool Error = false;
  std::string Message;
  std::vector<TNodeLine> Lines;
};

TExpected Reference(const std::vector<TFuzzRow>& Rows, const char* KeyColumn) {
  TExpected E;
  struct TItem {
    int32_t Key, Parent;
    bool Folder;
    std::string Label;
  };
  std::vector<TItem> Items;
  // Roles in their reading order; the first cell that cannot be read ends it.
  const struct {
    const char* Column;
    const char* Type;
    TFuzzCell TFuzzRow::*Cell;
  } Roles[] = {{KeyColumn, "integer", &TFuzzRow::Key},
               {"Parent", "integer", &TFuzzRow::Parent},
               {"IsFolder", "boolean", &TFuzzRow::Folder}};
  for (const TFuzzRow& R : Rows) {
    for (const auto& Role : Roles) {
      const TFuzzCell& C = R.*Role.Cell;
      if (!C.Bad) continue;
      E.Error = true;
      E.Message = std::string(" is not a valid ") + Role.Type + " value for field '" + Role.Column + "'";
      if (!C.Shown.empty()) E.Message = "'" + C.Shown + "'" + E.Message;
      return E;
    }
    Items.push_back({static_cast<int32_t>(R.Key.Value), static_cast<int32_t>(R.Parent.Value), R.Folder.Value != 0,
                     R.Label.Text});
  }

  // The first row of a key is the one that counts, as a node and as a parent.
  std::unordered_map<int32_t, size_t> First;
  for (size_t I = 0; I < Items.size(); ++I) First.try_emplace(Items[I].Key, I);
  const size_t None = SIZE_MAX;
  std::vector<size_t> ParentOf(Items.size(), None);
  for (size_t I = 0; I < Items.size(); ++I)
    if (Items[I].Parent != 0)
      if (auto It = First.find(Items[I].Parent); It != First.end()) ParentOf[I] = It->second;

  struct TNode {
    size_t Item;  // None for the root
    std::vector<size_t> Children;
  };
  std::vector<TNode> Nodes{{None, {}}};
  std::unordered_map<int32_t, size_t> NodeOfKey{{0, 0}};  // key 0 finds the root
  for (size_t I = 0; I < Items.size(); ++I) {
    if (NodeOfKey.count(Items[I].Key)) continue;
    // Up the chain of unplaced parents; a loop is cut where it meets itself.
    std::vector<size_t> Path{I};
    std::unordered_set<size_t> OnPath{I};
    size_t Attach = 0;
    for (size_t Cur = I;;) {
      const size_t P = ParentOf[Cur];
      if (P == None || OnPath.count(P)) break;
      if (auto It = NodeOfKey.find(Items[P].Key); It != NodeOfKey.end()) {
        Attach = It->second;
        break;
      }
      Path.push_back(P);
      OnPath.insert(P);
      Cur = P;
    }
    for (auto It = Path.rbegin(); It != Path.rend(); ++It) {
      Nodes.push_back({*It, {}});
      Nodes[Attach].Children.push_back(Nodes.size() - 1);
      Attach = Nodes.size() - 1;
      NodeOfKey.emplace(Items[*It].Key, Attach);
    }
  }

  // Items before folders, then labels in the user's order, then keys.
  const auto Less = [&](size_t A, size_t B) {
    const TItem& X = Items[Nodes[A].Item];
    const TItem& Y = Items[Nodes[B].Item];
    if (X.Folder != Y.Folder) return !X.Folder;
    const int C = CompareStringW(LOCALE_USER_DEFAULT, 0, X.Label, Y.Label);
    if (C == 0) Fuzz::Fail("CompareStringW failed");
    if (C != CSTR_EQUAL) return C == CSTR_LESS_THAN;
    return X.Key < Y.Key;
  };
  std::vector<std::pair<size_t, int>> Work{{0, 0}};
  while (!Work.empty()) {
    auto [N, Level] = Work.back();
    Work.pop_back();
    if (N == 0) {
      E.Lines.push_back({0, 'R', "", 0});
    } else {
      const TItem& It = Items[Nodes[N].Item];
      E.Lines.push_back({Level, It.Folder ? 'F' : 'I', It.Label, It.Key});
    }
    auto& Children = Nodes[N].Children;
    std::sort(Children.begin(), Children.end(), Less);
    for (auto C = Children.rbegin(); C != Children.rend(); ++C) Work.push_back({*C, Level + 1});
  }
  return E;
}

std::vector<TNodeLine> Lines(const TZarnDBTreeView* Tree) {
  std::vector<TNodeLine> Result;
  for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext()) {
    const TNodeKind K = TZarnDBTreeView::NodeKind(N);
    Result.push_back({N->GetLevel(), K == nkRoot ? 'R' : K == nkFolder ? 'F' : 'I', N->GetText(), N->GetData()});
  }
  return Result;
}

std::string Show(const std::vector<TNodeLine>& L) {
  std::string S;
  for (const TNodeLine& Line : L) {
    S += std::string(static_cast<size_t>(std::min(Line.Level, 40)) * 2, ' ');
    S += std::string("[") + Line.Kind + "] " + Fuzz::Escape(Line.Text.substr(0, 60)) + " #" +
         std::to_string(Line.Key) + "\n";
  }
  return S;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Fuzz::Initialize(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TReader In(Data, Size);
  const uint8_t Flags = In.Byte();
  const bool LargeInts = Flags & 1;
  std::vector<TFuzzRow> Rows;
  while (!In.AtEnd() && Rows.size() < MaxRows) {
    TFuzzRow R;
    R.Key = IntegerCell(In);
    R.Parent = IntegerCell(In);
    R.Folder = BooleanCell(In);
    R.Label = LabelCell(In);
    Rows.push_back(std::move(R));
  }

  const std::string Path = Fuzz::WorkDir() + "/table.db";
  WriteTable(Path, LargeInts, Rows);
  const uint64_t Before = Fuzz::HashFile(Path);
  const TExpected Expected = Reference(Rows, "RefNo");

  {
    TComponent Owner(nullptr);
    const auto [Table, Source, Tree] = TestForm::BindTree(&Owner, Path);

    std::string Raised;
    try {
      Table->Open();
    } catch (const EConvertError& E) {
      Raised = E.what();
      if (Raised.empty()) Fuzz::Fail("a conversion error without a message");
    }
    // Any other exception escapes the harness and is reported as a crash.

    const std::vector<TNodeLine> Built = Lines(Tree);
    if (Expected.Error) {
      const bool Matches = Expected.Message.front() == '\''
                               ? Raised == Expected.Message
                               : Raised.size() >= Expected.Message.size() &&
                                     Raised.compare(Raised.size() - Expected.Message.size(), std::string::npos,
                                                    Expected.Message) == 0;
      if (!Matches) Fuzz::Fail("expected the error \"" + Expected.Message + "\", got \"" + Raised + "\"");
      if (Built.size() != 1 || Built[0].Kind != 'R')
        Fuzz::Fail("an error during the scan must leave the root alone:\n" + Show(Built));
    } else {
      if (!Raised.empty()) Fuzz::Fail("unexpected error: " + Raised);
      if (Built != Expected.Lines)
        Fuzz::Fail("tree differs\n--- built\n" + Show(Built) + "--- expected\n" + Show(Expected.Lines));
      TTreeNode* Root = Tree->GetItems()->GetFirstNode();
      if (Tree->GetSelected() != Root) Fuzz::Fail("the root is not selected after the build");
      if (Root->GetExpanded() != Root->HasChildren()) Fuzz::Fail("the root is not expanded by one level");
      for (TTreeNode* N = Root->GetFirstChild(); N; N = N->GetNext())
        if (N->GetExpanded()) Fuzz::Fail("a node below the root is expanded: " + Fuzz::Escape(N->GetText()));
      if (!Table->Eof()) Fuzz::Fail("the dataset is not at its end after the build");
    }
    if (!(Tree->OnChange == TTVChangedEvent(Tree, &TZarnDBTreeView::TreeChange)))
      Fuzz::Fail("the change handler is not back after the build");
    Table->Close();
  }
  if (Fuzz::HashFile(Path) != Before) Fuzz::Fail("opening changed the file");
  return 0;
}
