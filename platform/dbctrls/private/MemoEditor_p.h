#pragma once
// Platform-internal: the memo's editor.
//
// QPlainTextEdit lays a paragraph out whole after every key typed into it:
// in a paragraph of 100,000 characters that was a hundred milliseconds a
// key. This editor keeps the text exactly as the field holds it (CR LF
// stays CR LF) and lays out only what the lines around an edit and the
// lines on screen need (TMemoLines), so that a key costs the same in a
// text of any length. It is the editor a memo needs: typing and input
// methods; the arrows, words, Home and End, Page Up and Page Down, the
// document's ends, with Shift selecting; the mouse to place, drag-select
// and double-click a word; clipboard, undo and redo, a context menu;
// word wrap, a vertical scroll bar; read-only (the caret still moves and
// text can be copied); Tab typed or left to the form; assistive
// technology sees an editable text.

#include "MemoLines_p.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <functional>
#include <vector>

class QTextLayout;

class TMemoEditor final : public QAbstractScrollArea {
public:
  explicit TMemoEditor(QWidget* Parent = nullptr);
  ~TMemoEditor() override;

  const QString& text() const noexcept { return FText; }
  // A new text, not an edit: nothing to undo, the caret at the start.
  void setText(const QString& Text);
  bool isReadOnly() const noexcept { return FReadOnly; }
  void setReadOnly(bool Value);
  void setTabChangesFocus(bool Value) { FTabChangesFocus = Value; }

  int cursorPosition() const noexcept { return FCursor; }
  int anchorPosition() const noexcept { return FAnchor; }
  bool hasSelectedText() const noexcept { return FCursor != FAnchor; }
  QString selectedText() const;
  // The caret to Cursor, selecting from Anchor; both on characters' edges.
  void setSelection(int Anchor, int Cursor);
  // What the user does, through the same checks and the same undo.
  void insertText(const QString& Text);  // in place of the selection
  void replaceText(int From, int To, const QString& With);
  void undo();
  void redo();
  bool canUndo() const noexcept { return !FUndo.empty(); }
  bool canRedo() const noexcept { return !FRedo.empty(); }
  void cut();
  void copy() const;
  void paste();
  void selectAll();
  // Called after every change the user makes (not after setText).
  std::function<void()> OnTextChanged;

  // The caret's rectangle, and what is at a point, in the viewport.
  QRect cursorRect() const;
  QRect characterRect(int Position) const;
  int positionAt(const QPoint& Point) const;
  // The visual lines, laid out as far as asked.
  const TMemoLines& lines() const;
  int firstVisibleLine() const;

  QVariant inputMethodQuery(Qt::InputMethodQuery Query) const override;

private:
  static void InstallAccessibility();  // MemoAccessible.cpp

protected:
  bool event(QEvent* Event) override;
  bool focusNextPrevChild(bool Next) override;
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void inputMethodEvent(QInputMethodEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void timerEvent(QTimerEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

private:
  struct TEdit {
    int Position;
    QString Removed, Added;
    int CursorBefore, AnchorBefore;
  };
  enum class TMove { CharBack, CharOn, WordBack, WordOn, Up, Down, PageUp, PageDown, LineStart, LineEnd, Top, Bottom };

  // The lines laid out at the viewport's width, after a new text, font or width.
  void EnsureLaidOut() const;
  int LineHeight() const;
  int VisibleLines() const;
  // The line's characters laid out alone, as it shows; Preedit at the caret
  // when the line holds it.
  void Lay(QTextLayout& Layout, int Line, bool Preedit) const;
  int PositionInLine(int Line, qreal X) const;
  qreal CursorX(int Position) const;
  int LineEndShown(int Line) const;                // End: before the space a wrapped line ends in
  int Step(int Position, bool Forward) const;      // a character as the user sees it
  int WordStep(int Position, bool Forward) const;  // to a word's start
  void WordAround(int Position, int& From, int& To) const;
  int Moved(TMove Move, int Position);

  void MoveCursor(int Position, bool Extend);
  void Replace(int From, int To, const QString& With, bool Typing);
  void Apply(int Position, int Removed, const QString& Added);
  void EraseAround(bool Forward, bool Word);
  void KeepCursorShown();
  void UpdateScrollBar();
  void RestartBlink();
  void NotifyCursor() const;

  QString FText;
  QString FNewline = QStringLiteral("\n");  // what Enter types: the text's own line break
  mutable TMemoLines FLines;
  mutable bool FLaidOut = false;
  int FCursor = 0;
  int FAnchor = 0;
  qreal FGoalX = -1;  // where Up and Down aim, kept across lines
  bool FReadOnly = false;
  bool FTabChangesFocus = true;
  bool FMergeTyping = false;  // the next character typed joins the last undo step
  bool FCaretShown = true;
  bool FSelecting = false;  // the left button is down, dragging a selection
  QString FPreedit;         // an input method's text not yet committed
  std::vector<TEdit> FUndo, FRedo;
  QBasicTimer FBlink;
  QBasicTimer FAutoScroll;
  QBasicTimer FSettle;  // lays out, between events, what an edit left for later
};
