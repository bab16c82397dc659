#include "MemoLines_p.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <climits>

namespace {

bool IsBreak(QChar C) { return C == u'\n' || C == u'\r'; }

}  // namespace

void TMemoLines::Reset(const QString& Text, const QFont& Font, int Width) {
  FFont = Font;
  FWidth = std::max(1, Width);
  FAverage = std::max(1, QFontMetrics(Font).averageCharWidth());
  FStarts.clear();
  FSeams.clear();
  // A whole text goes in larger windows: fewer layouts, the same lines.
  const int Large = 16 * Window();
  for (int From = 0; From >= 0;) From = LayWindow(Text, From, Large, FStarts);
}

int TMemoLines::Window() const { return std::clamp(3 * (FWidth / FAverage + 1) + 64, 128, 16384); }

int TMemoLines::Next(int Line, const QString& Text) const {
  return Line + 1 < Count() ? Start(Line + 1) : static_cast<int>(Text.size());
}

int TMemoLines::End(int Line, const QString& Text) const {
  const int Begin = Start(Line);
  int E = Next(Line, Text);
  // A line's characters never hold a break: what ends it is its paragraph's.
  if (E > Begin && Text[E - 1] == u'\n') --E;
  if (E > Begin && Text[E - 1] == u'\r') --E;
  return E;
}

int TMemoLines::LineOf(int Position) const {
  const auto It = std::upper_bound(FStarts.begin(), FStarts.end(), Position);
  return std::max(0, static_cast<int>(It - FStarts.begin()) - 1);
}

int TMemoLines::LayWindow(const QString& Text, int From, int Window, std::vector<int>& Out) const {
  const int Size = static_cast<int>(Text.size());
  for (;;) {
    const int Limit = std::min(Size, From + Window);
    int Stop = From;
    while (Stop < Limit && !IsBreak(Text[Stop])) ++Stop;
    const bool Broken = Stop < Limit;
    const bool Whole = Broken || Limit == Size;  // the paragraph ends in the window
    const int After = !Broken ? -1 : Stop + (Text[Stop] == u'\r' && Stop + 1 < Size && Text[Stop + 1] == u'\n' ? 2 : 1);
    if (Stop == From) {  // an empty paragraph, or the empty line after the text's last break
      Out.push_back(From);
      return After;
    }
    QTextLayout Layout(Text.mid(From, Stop - From), FFont);
    QTextOption Option;
    Option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Layout.setTextOption(Option);
    Layout.setCacheEnabled(false);
    std::vector<int> Lines;
    Layout.beginLayout();
    for (QTextLine Line = Layout.createLine(); Line.isValid(); Line = Layout.createLine()) {
      Line.setLineWidth(FWidth);
      Lines.push_back(From + Line.textStart());
    }
    Layout.endLayout();
    if (Whole) {
      Out.insert(Out.end(), Lines.begin(), Lines.end());
      return After;
    }
    // The window cut the paragraph: its last line might go on past the cut.
    if (Lines.size() >= 2) {
      Out.insert(Out.end(), Lines.begin(), Lines.end() - 1);
      return Lines.back();
    }
    Window *= 2;  // one line wider than the window: lay more out at once
  }
}

std::pair<int, int> TMemoLines::Edited(const QString& Text, int Position, int Removed, int Added, int Budget) {
  // Seams after the edit move with the text; those in the removed text go.
  const int Delta = Added - Removed;
  std::vector<int> Kept;
  for (int Seam : FSeams)
    if (Seam <= Position)
      Kept.push_back(Seam);
    else if (Seam >= Position + Removed)
      Kept.push_back(Seam + Delta);
  FSeams = std::move(Kept);
  return Relay(Text, Position, Removed, Added, Budget);
}

bool TMemoLines::Settle(const QString& Text, int Budget) {
  if (FSeams.empty()) return false;
  const int Seam = FSeams.front();
  Relay(Text, Seam, 0, 0, Budget);
  // Laid out from the line before it, a seam is always mended; should it not
  // be, the lines stay as they are rather than being laid out for ever.
  if (!FSeams.empty() && FSeams.front() == Seam) FSeams.erase(FSeams.begin());
  return !FSeams.empty();
}

std::pair<int, int> TMemoLines::Relay(const QString& Text, int Position, int Removed, int Added, int Budget) {
  const int Delta = Added - Removed;
  // A word shortened at the start of a line may now fit on the line before.
  const int Redo = std::max(0, LineOf(Position) - 1);
  const int From = FStarts[static_cast<std::size_t>(Redo)];
  // The first old line that starts past the removed characters, and the
  // end of the new ones: a line laid out afresh that starts past there, at
  // a place where an old line started, begins lines that did not move.
  std::size_t Old =
      static_cast<std::size_t>(std::upper_bound(FStarts.begin(), FStarts.end(), Position + Removed) - FStarts.begin());
  const int EditEnd = Position + Added;

  std::vector<int> Fresh;
  const int Window = this->Window();
  std::size_t Laid = 0;
  int Past = 0;  // lines laid out past the edit
  int Met = -1;  // where the fresh lines meet the old ones
  for (int Next = From; Next >= 0 && Met < 0;) {
    Next = LayWindow(Text, Next, Window, Fresh);
    for (; Laid < Fresh.size(); ++Laid) {
      const int At = Fresh[Laid];
      if (At <= EditEnd) continue;
      while (Old < FStarts.size() && FStarts[Old] + Delta < At) ++Old;
      if (Old < FStarts.size() && FStarts[Old] + Delta == At) {
        Met = At;
        break;
      }
      if (++Past > Budget) {
        // Enough for now: the old lines go on from the next one past here.
        Met = At;
        FSeams.push_back(At);
        while (Old < FStarts.size() && FStarts[Old] + Delta <= At) ++Old;
        ++Laid;
        break;
      }
    }
    if (Next < 0 && Met < 0) Old = FStarts.size();  // laid out to the text's end
  }
  Fresh.resize(Laid);
  const std::size_t Before = FStarts.size();
  for (std::size_t I = Old; I < FStarts.size(); ++I) Fresh.push_back(FStarts[I] + Delta);
  FStarts.resize(static_cast<std::size_t>(Redo));
  FStarts.insert(FStarts.end(), Fresh.begin(), Fresh.end());
  // Seams the fresh lines went over are mended.
  const int Mended = Met < 0 ? INT_MAX : Met;
  std::vector<int> Kept;
  for (int Seam : FSeams)
    if (Seam <= From || Seam >= Mended) Kept.push_back(Seam);
  std::sort(Kept.begin(), Kept.end());
  Kept.erase(std::unique(Kept.begin(), Kept.end()), Kept.end());
  FSeams = std::move(Kept);
  const bool Moved = FStarts.size() != Before;  // the lines below moved up or down
  return {Redo, Moved ? Count() : Redo + static_cast<int>(Laid)};
}
