// The snapshot's row store: whatever a column comes to hold, and however
// its rows are inserted, deleted and squeezed, every cell reads back as it
// was set. A column keeps its values in as few bytes as they allow, and
// grows wider as a value needs it; these cases walk it through every
// change of width beside a plain model of the same cells.

#include "RowStore_p.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using dbengine::TRowStore;
using TCell = TRowStore::TCell;

struct TNull {};
struct TDeferred {};
using TValue = std::variant<TNull, TDeferred, int64_t, double, std::string>;

void Put(TRowStore& Store, int Row, int Col, const TValue& Value) {
  if (std::holds_alternative<TNull>(Value)) Store.SetNull(Row, Col);
  else if (std::holds_alternative<TDeferred>(Value)) Store.SetDeferred(Row, Col);
  else if (const auto* I = std::get_if<int64_t>(&Value)) Store.SetInteger(Row, Col, *I);
  else if (const auto* D = std::get_if<double>(&Value)) Store.SetFloat(Row, Col, *D);
  else Store.SetText(Row, Col, std::get<std::string>(Value));
}

std::string Describe(const TValue& Value) {
  if (std::holds_alternative<TNull>(Value)) return "null";
  if (std::holds_alternative<TDeferred>(Value)) return "deferred";
  if (const auto* I = std::get_if<int64_t>(&Value)) return "integer " + std::to_string(*I);
  if (const auto* D = std::get_if<double>(&Value)) return "float " + std::to_string(*D);
  return "text '" + std::get<std::string>(Value) + "'";
}

// The store against the model: the same rows, every cell the same.
void ExpectSame(const TRowStore& Store, const std::vector<int64_t>& Ids, const std::vector<std::vector<TValue>>& Rows) {
  ASSERT_EQ(Store.RowCount(), static_cast<int>(Rows.size()));
  for (int Row = 0; Row < Store.RowCount(); ++Row) {
    ASSERT_EQ(Store.RowId(Row), Ids[static_cast<std::size_t>(Row)]) << "row " << Row;
    for (int Col = 0; Col < Store.ColumnCount(); ++Col) {
      const TValue& Want = Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Col)];
      SCOPED_TRACE("row " + std::to_string(Row) + ", column " + std::to_string(Col) + ": " + Describe(Want));
      const TCell Type = Store.Type(Row, Col);
      if (std::holds_alternative<TNull>(Want)) {
        ASSERT_EQ(Type, TCell::Null);
      } else if (std::holds_alternative<TDeferred>(Want)) {
        ASSERT_EQ(Type, TCell::Deferred);
      } else if (const auto* I = std::get_if<int64_t>(&Want)) {
        ASSERT_EQ(Type, TCell::Integer);
        ASSERT_EQ(Store.Integer(Row, Col), *I);
      } else if (const auto* D = std::get_if<double>(&Want)) {
        ASSERT_EQ(Type, TCell::Float);
        ASSERT_EQ(Store.Float(Row, Col), *D);
      } else {
        ASSERT_TRUE(Type == TCell::Text || Type == TCell::LongText);
        ASSERT_EQ(Store.Text(Row, Col), std::get<std::string>(Want));
      }
    }
  }
}

constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t Int32Min = std::numeric_limits<int32_t>::min();

// A column filled with the first values, then given the last one in the
// middle of its rows: each change of what the column must hold, and the
// values on both sides of where 32 bits end.
struct TWidening {
  const char* Name;
  std::vector<TValue> Before;
  TValue Then;
};

const TWidening Widenings[] = {
    {"nothing yet, then a small integer", {TDeferred{}, TNull{}, TDeferred{}}, int64_t{7}},
    {"nothing yet, then a large integer", {TDeferred{}, TDeferred{}, TNull{}}, Int32Max + 1},
    {"nothing yet, then text", {TDeferred{}, TDeferred{}, TDeferred{}}, std::string("memo")},
    {"nothing yet, then a float", {TNull{}, TNull{}, TNull{}}, 2.5},
    {"the largest 32-bit values, then one beyond", {Int32Max, Int32Min, int64_t{0}}, Int32Max + 1},
    {"small integers, then one below 32 bits", {int64_t{1}, int64_t{-1}, int64_t{2}}, Int32Min - 1},
    {"small integers, then the 64-bit limit", {int64_t{1}, TNull{}, int64_t{3}}, std::numeric_limits<int64_t>::max()},
    {"small integers, then a float", {int64_t{1}, int64_t{2}, int64_t{3}}, -0.125},
    {"small integers, then text", {int64_t{5}, TDeferred{}, int64_t{6}}, std::string("five")},
    {"text, then a small integer", {std::string("a"), std::string("bb"), TNull{}}, int64_t{9}},
    {"large integers, then a small one", {Int32Max + 5, int64_t{1}, TNull{}}, int64_t{-3}},
};

class Widening : public ::testing::TestWithParam<TWidening> {};

TEST_P(Widening, EveryCellReadsBackAsSet) {
  const TWidening& Case = GetParam();
  // Two columns: the one that changes, and a plain one beside it.
  TRowStore Store(2);
  std::vector<int64_t> Ids;
  std::vector<std::vector<TValue>> Rows;
  for (std::size_t I = 0; I < Case.Before.size(); ++I) {
    const int Row = Store.RowCount();
    Store.InsertRow(Row, static_cast<int64_t>(100 + I));
    Put(Store, Row, 0, Case.Before[I]);
    Put(Store, Row, 1, static_cast<int64_t>(I));
    Ids.push_back(static_cast<int64_t>(100 + I));
    Rows.push_back({Case.Before[I], static_cast<int64_t>(I)});
  }
  ExpectSame(Store, Ids, Rows);

  Put(Store, 1, 0, Case.Then);
  Rows[1][0] = Case.Then;
  ExpectSame(Store, Ids, Rows);

  // Rows added in the middle and at the end, one deleted: the widened
  // column moves with the others.
  Store.InsertRow(1, 200);
  Ids.insert(Ids.begin() + 1, 200);
  Rows.insert(Rows.begin() + 1, {TNull{}, TNull{}});
  Store.InsertRow(Store.RowCount(), 201);
  Put(Store, Store.RowCount() - 1, 0, int64_t{42});
  Ids.push_back(201);
  Rows.push_back({int64_t{42}, TNull{}});
  Store.DeleteRow(0);
  Ids.erase(Ids.begin());
  Rows.erase(Rows.begin());
  ExpectSame(Store, Ids, Rows);

  // Copied cell by cell into a fresh store, the same again.
  TRowStore Copy(2);
  for (int Row = 0; Row < Store.RowCount(); ++Row) {
    Copy.InsertRow(Row, Store.RowId(Row));
    for (int Col = 0; Col < 2; ++Col) {
      Copy.CopyCell(Row, Col, Store, Row);
      EXPECT_TRUE(Copy.SameCell(Row, Col, Store, Row));
      EXPECT_EQ(Copy.HashCell(Row, Col), Store.HashCell(Row, Col));
    }
  }
  ExpectSame(Copy, Ids, Rows);
}

INSTANTIATE_TEST_SUITE_P(RowStore, Widening, ::testing::ValuesIn(Widenings),
                         [](const ::testing::TestParamInfo<TWidening>& Info) {
                           std::string Name;
                           for (const char* C = Info.param.Name; *C; ++C)
                             if (std::isalnum(static_cast<unsigned char>(*C))) Name += *C;
                           return Name;
                         });

// Random edits over many rows, enough deletions to squeeze the gone slots
// out more than once, each column drawing its values from its own mix: the
// store and the model never disagree.
TEST(RowStore, RandomEditsOfEveryKindOfColumnKeepEveryCell) {
  std::mt19937_64 Random(1357);
  const auto Pick = [&](int64_t Count) { return std::uniform_int_distribution<int64_t>(0, Count - 1)(Random); };
  constexpr int Columns = 4;
  // 0: small integers, now and then a large one; 1: deferred, now and then
  // a text; 2: anything; 3: small integers only.
  const auto Draw = [&](int Col) -> TValue {
    switch (Col) {
      case 0: return Pick(200) ? TValue(Pick(2000) - 1000) : TValue(Int32Max + Pick(1000));
      case 1: return Pick(300) ? TValue(TDeferred{}) : TValue("text " + std::to_string(Pick(1000)));
      case 2:
        switch (Pick(5)) {
          case 0: return TNull{};
          case 1: return Pick(1000) * 1'000'000'000;
          case 2: return static_cast<double>(Pick(1000)) / 8;
          case 3: return std::string(static_cast<std::size_t>(Pick(40)), 'x');
          default: return Pick(100);
        }
      default: return Pick(2) ? TValue(Int32Min + Pick(10)) : TValue(Int32Max - Pick(10));
    }
  };
  TRowStore Store(Columns);
  std::vector<int64_t> Ids;
  std::vector<std::vector<TValue>> Rows;
  int64_t NextId = 1;
  for (int Step = 0; Step < 20000; ++Step) {
    const int64_t What = Pick(10);
    if (What < 5 || Rows.empty()) {
      const int Row = static_cast<int>(Pick(static_cast<int64_t>(Rows.size()) + 1));
      Store.InsertRow(Row, NextId);
      Ids.insert(Ids.begin() + Row, NextId++);
      std::vector<TValue> Values;
      for (int Col = 0; Col < Columns; ++Col) {
        Values.push_back(Draw(Col));
        Put(Store, Row, Col, Values.back());
      }
      Rows.insert(Rows.begin() + Row, Values);
    } else if (What < 8) {
      const int Row = static_cast<int>(Pick(static_cast<int64_t>(Rows.size())));
      Store.DeleteRow(Row);
      Ids.erase(Ids.begin() + Row);
      Rows.erase(Rows.begin() + Row);
    } else {
      const int Row = static_cast<int>(Pick(static_cast<int64_t>(Rows.size())));
      const int Col = static_cast<int>(Pick(Columns));
      Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Col)] = Draw(Col);
      Put(Store, Row, Col, Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Col)]);
    }
    if (Step % 2000 == 0) {
      SCOPED_TRACE("step " + std::to_string(Step));
      ExpectSame(Store, Ids, Rows);
      if (HasFatalFailure()) return;
    }
  }
  ExpectSame(Store, Ids, Rows);
}

// A table read in two parts, each into a store of its own, then joined:
// every pair of what the two parts of a column hold (nothing yet, small
// integers, large ones, floats, text, text too long for the arena), rows
// deleted from both before the join, and the joined store goes on taking
// edits; every cell reads as the model has it, and a joined text still
// lies in a block that holds it.
TEST(RowStore, TwoStoresJoinedHoldEveryCellOfBoth) {
  const std::string Huge(TTextArena::MaxBlock + 1, 'h');
  const std::vector<std::vector<TValue>> Kinds = {
      {TNull{}, TDeferred{}},
      {int64_t{1}, int64_t{-7}, TNull{}},
      {Int32Max + 1, int64_t{3}},
      {2.5, TNull{}},
      {std::string("left"), std::string(""), TDeferred{}},
      {std::string("right \xc3\xa9"), Huge, int64_t{4}},
  };
  const int Columns = static_cast<int>(Kinds.size() * Kinds.size());
  // Column K * kinds + L holds kind K in the first part, kind L in the second.
  const auto Fill = [&](TRowStore& Store, bool Second, int64_t FirstId, std::vector<int64_t>& Ids,
                        std::vector<std::vector<TValue>>& Rows) {
    for (int Row = 0; Row < 9; ++Row) {
      Store.InsertRow(Row, FirstId + Row);
      Ids.push_back(FirstId + Row);
      std::vector<TValue> Values;
      for (int Col = 0; Col < Columns; ++Col) {
        const auto& Kind = Kinds[static_cast<std::size_t>(Second ? Col % Kinds.size() : Col / Kinds.size())];
        Values.push_back(Kind[static_cast<std::size_t>(Row) % Kind.size()]);
        Put(Store, Row, Col, Values.back());
      }
      Rows.push_back(Values);
    }
    Store.DeleteRow(4);
    Ids.erase(Ids.begin() + static_cast<std::ptrdiff_t>(Ids.size()) - 5);
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(Rows.size()) - 5);
  };
  TRowStore First(Columns), Second(Columns);
  std::vector<int64_t> Ids, SecondIds;
  std::vector<std::vector<TValue>> Rows, SecondRows;
  Fill(First, false, 100, Ids, Rows);
  Fill(Second, true, 500, SecondIds, SecondRows);
  Ids.insert(Ids.end(), SecondIds.begin(), SecondIds.end());
  Rows.insert(Rows.end(), SecondRows.begin(), SecondRows.end());

  First.Append(std::move(Second));
  EXPECT_EQ(Second.RowCount(), 0);
  ExpectSame(First, Ids, Rows);
  for (int Row = 0; Row < First.RowCount(); ++Row)
    for (int Col = 0; Col < Columns; ++Col) {
      if (const TSharedText Shared = First.SharedText(Row, Col); Shared.Block) {
        EXPECT_TRUE(Shared.Block->Holds(Shared.Text)) << Row << ", " << Col;
      }
    }

  // New values after the join, in both parts' rows and in a new last row.
  First.SetText(1, 0, "after");
  Rows[1][0] = std::string("after");
  First.SetText(10, 35, "after too");
  Rows[10][35] = std::string("after too");
  First.InsertRow(First.RowCount(), 900);
  Ids.push_back(900);
  Rows.push_back(std::vector<TValue>(static_cast<std::size_t>(Columns), TNull{}));
  First.SetInteger(First.RowCount() - 1, 7, Int32Min - 1);
  Rows.back()[7] = Int32Min - 1;
  ExpectSame(First, Ids, Rows);
}

// A text handed out with its block stays as it was read for as long as the
// block is held, whatever the store does afterwards: a new value in its
// cell, enough garbage to move every text into fresh blocks, deletion,
// clearing, the store itself gone. And the block goes once nobody holds it.
TEST(RowStore, SharedTextOutlivesEveryChangeOfTheStore) {
  const std::vector<std::string> Texts = {"",
                                          "a",
                                          "seven77",
                                          std::string(200, 'l'),
                                          "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e \xe6\x97\xa5\xe6\x9c\xac",
                                          std::string(70000, 'w'),
                                          std::string(TTextArena::MaxBlock, 'M')};
  struct THeld {
    std::string Text;
    std::shared_ptr<const TTextBlock> Block;
    std::string_view View;
  };
  std::vector<THeld> Held;
  std::weak_ptr<const TTextBlock> Watch;
  {
    auto Store = std::make_unique<TRowStore>(2);
    for (std::size_t I = 0; I < Texts.size(); ++I) {
      Store->InsertRow(static_cast<int>(I), static_cast<int64_t>(I) + 1);
      Store->SetInteger(static_cast<int>(I), 0, static_cast<int64_t>(I));
      Store->SetText(static_cast<int>(I), 1, Texts[I]);
    }
    for (std::size_t I = 0; I < Texts.size(); ++I) {
      SCOPED_TRACE("text of " + std::to_string(Texts[I].size()) + " bytes");
      const TSharedText Shared = Store->SharedText(static_cast<int>(I), 1);
      ASSERT_EQ(Shared.Text, Texts[I]);
      // One too long for a block is kept whole, apart: it has none.
      if (Texts[I].size() >= TTextArena::MaxBlock) {
        EXPECT_EQ(Shared.Block, nullptr);
        continue;
      }
      ASSERT_NE(Shared.Block, nullptr);
      EXPECT_TRUE(Shared.Block->Holds(Shared.Text));
      Held.push_back({Texts[I], Shared.Block->shared_from_this(), Shared.Text});
    }
    Watch = Held.front().Block;
    // New values, several megabytes of them, in every held cell: past a
    // megabyte of garbage the store moves its texts into fresh blocks.
    for (int Round = 0; Round < 40; ++Round)
      for (std::size_t I = 0; I + 1 < Texts.size(); ++I)
        Store->SetText(static_cast<int>(I), 1, std::string(100000, static_cast<char>('A' + Round % 26)));
    for (std::size_t I = 0; I + 1 < Texts.size(); ++I)
      EXPECT_EQ(Store->Text(static_cast<int>(I), 1), std::string(100000, static_cast<char>('A' + 39 % 26)));
    for (const THeld& H : Held) EXPECT_EQ(H.View, H.Text);
    Store->DeleteRow(0);
    Store->Clear();
    for (const THeld& H : Held) EXPECT_EQ(H.View, H.Text);
  }
  for (const THeld& H : Held) EXPECT_EQ(H.View, H.Text);
  EXPECT_FALSE(Watch.expired());
  Held.clear();
  EXPECT_TRUE(Watch.expired());
}

}  // namespace
