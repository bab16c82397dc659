#pragma once
// Platform-internal: where the memo's text breaks into lines on screen.
//
// Qt's text layout lays a paragraph out whole, and again after every change
// in it: a key typed into a paragraph of 100,000 characters cost a hundred
// milliseconds. This keeps the start of every line on screen instead, laid
// out from the text a few lines at a time; after an edit only the lines
// from the one before the edit are laid out again, until a line starts
// where one started before: from there on nothing moved but by the
// characters added or removed.
//
// Paragraphs end at "\n", "\r\n" or a lone "\r", as the text holds them;
// a line's start is an index into the text, and a line holds its
// paragraph's break, if any, at its end.

#include <QFont>
#include <QString>

#include <utility>
#include <vector>

class TMemoLines {
public:
  // Lays all of Text out afresh, Width pixels wide.
  void Reset(const QString& Text, const QFont& Font, int Width);
  // Text, laid out before, had Removed characters at Position replaced by
  // Added characters. One character can move every line after it (a word
  // pushed down pushes the next): past Budget lines after the edit the
  // lines below keep their old starts, shifted, and a seam is left where
  // the ones laid out afresh meet them, for Settle. Returns the lines that
  // look different: from the first laid out afresh to the line after the
  // last, or to the end when lines came or went.
  std::pair<int, int> Edited(const QString& Text, int Position, int Removed, int Added, int Budget);
  // Lays out from the first seam on, Budget lines at most; false once no
  // seam is left.
  bool Settle(const QString& Text, int Budget);
  bool Settled() const noexcept { return FSeams.empty(); }
  int FirstSeam() const noexcept { return FSeams.empty() ? -1 : FSeams.front(); }

  int Width() const noexcept { return FWidth; }
  int Count() const noexcept { return static_cast<int>(FStarts.size()); }
  int Start(int Line) const { return FStarts[static_cast<std::size_t>(Line)]; }
  // Where the next line starts (the text's end for the last line).
  int Next(int Line, const QString& Text) const;
  // Where the line's characters end, before its paragraph's break.
  int End(int Line, const QString& Text) const;
  // Whether the line ends where its paragraph goes on on the next line.
  bool Wrapped(int Line, const QString& Text) const {
    return End(Line, Text) == Next(Line, Text) && Line + 1 < Count();
  }
  int LineOf(int Position) const;
  const std::vector<int>& Starts() const noexcept { return FStarts; }

private:
  // Appends the starts of the lines laid out from From (a line's start) on
  // that no later text can move; returns where to go on, or -1 past the
  // text's last line. Window: the most characters laid out at once.
  int LayWindow(const QString& Text, int From, int Window, std::vector<int>& Out) const;
  // Enough characters for a few lines at the width.
  int Window() const;
  std::pair<int, int> Relay(const QString& Text, int Position, int Removed, int Added, int Budget);

  std::vector<int> FStarts{0};
  // Where lines laid out afresh met old ones that kept their starts: each old
  // line was laid out from its start and the text after it did not change,
  // so the lines from a seam on are right, but the one before it may end
  // too early or too late.
  std::vector<int> FSeams;
  QFont FFont;
  int FWidth = 0;
  int FAverage = 1;  // an average character's width, in pixels
};
