#pragma once
// Platform-internal: the in-place editor for a label too long for a line
// editor.
//
// QLineEdit lays its whole text out as one line whenever the text changes,
// the selection changes or it paints: a label of a million characters took
// a second to open and as long again for each key. This editor keeps the
// text as it is and lays out only the stretch it shows, so that opening it,
// typing and moving cost the same on a label of any length. It edits as a
// line editor does for what a label needs: typing and input methods,
// Backspace and Delete, the arrows, Home and End (with Shift, selecting),
// Ctrl+A, cut, copy and paste, a click to put the cursor. Enter, Escape and
// leaving end the edit through the delegate, as for any editor.

#include "TreeView_p.h"

#include <QWidget>

class QTextLayout;

class TTreeViewAccess::LongEditor final : public QWidget {
public:
  explicit LongEditor(QWidget* Parent);

  QString text() const { return FText; }
  void setText(const QString& Text);
  void selectAll();
  bool hasSelectedText() const { return FAnchor != FCursor; }
  int cursorPosition() const { return FCursor; }

  QSize sizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery Query) const override;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void inputMethodEvent(QInputMethodEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  QRect TextArea() const;
  // The characters from FFirst on that could fill the text area.
  int ShownChars() const;
  // The line of Text laid out in this editor's font.
  void Lay(QTextLayout& Layout, const QString& Text) const;
  int PositionAt(const QPoint& Point) const;
  void MoveCursor(int Position, bool Extend);
  void Replace(const QString& With);  // the selection, or nothing at the cursor
  void EraseAround(bool Forward);     // the selection, or one character
  // Scrolls so that the cursor shows, a few characters in from the edge.
  void KeepCursorShown();
  int Step(int Position, bool Forward) const;  // a character, not half a surrogate pair

  QString FText;
  int FCursor = 0;
  int FAnchor = 0;  // the other end of the selection
  int FFirst = 0;   // the first character shown
};
