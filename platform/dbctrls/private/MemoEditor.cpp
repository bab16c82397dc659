/*
 * Edits plain text held in one string and shows it as wrapped lines of equal height. Keys, mouse,
 * input methods and accessibility calls come down to two operations: Replace, which changes the
 * text and records undo, and MoveCursor, which moves the caret. Replace, undo and redo hand their
 * changes to Apply, which updates the text, the line table and the scroll bar together.
 * EnsureLaidOut builds the line table when it is first needed, Apply patches it and a timer
 * settles the rest. The layout of a single line is made afresh each time it is painted or
 * measured.
 */
#include "MemoEditor_p.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kMargin = 4;    // around the text, as a plain text editor leaves
constexpr int kAround = 256;  // characters looked at around the caret for a word
constexpr int kCluster = 32;  // characters looked at for a character the user sees

// Finds the line ending that Enter will type, so that a text keeps its own kind: "a\r\nb" gives CR
// LF, "a\rb" gives CR, and a text without a break gives LF. Only the first break counts.
QString FirstNewline(const QString& Text) {
  const qsizetype At = [&] {
    for (qsizetype I = 0; I < Text.size(); ++I)
      if (Text[I] == u'\n' || Text[I] == u'\r') return I;
    return qsizetype(-1);
  }();
  if (At < 0 || Text[At] == u'\n') return QStringLiteral("\n");
  return At + 1 < Text.size() && Text[At + 1] == u'\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
}

bool IsBreak(QChar C) { return C == u'\n' || C == u'\r'; }

}  // namespace

TMemoEditor::TMemoEditor(QWidget* Parent) : QAbstractScrollArea(Parent) {
  InstallAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // The scroll bar counts lines, not pixels, so its value is the number of the first line shown.
  verticalScrollBar()->setSingleStep(1);
}

TMemoEditor::~TMemoEditor() = default;

// ---------------------------------------------------------------- the text

void TMemoEditor::setText(const QString& Text) {
  // Replaces the whole text without calling OnTextChanged. Replace, undo and redo do call it, so
  // the owner can tell an edit from a text being loaded.
  FText = Text;
  FNewline = FirstNewline(FText);
  FCursor = FAnchor = 0;
  FGoalX = -1;
  FPreedit.clear();
  // Undo and redo steps hold positions in the old text and mean nothing in the new one.
  FUndo.clear();
  FRedo.clear();
  FMergeTyping = false;
  // The old line table no longer fits the text. It is rebuilt on the next use, and the timer that
  // was settling it has no more work.
  FLaidOut = false;
  FSettle.stop();
  verticalScrollBar()->setValue(0);
  if (isVisible()) UpdateScrollBar();
  viewport()->update();
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent Changed(this, 0, QString(), FText);
    QAccessible::updateAccessibility(&Changed);
  }
}

void TMemoEditor::setReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  // Text still being composed is not yet part of FText, so clearing it here drops it.
  FPreedit.clear();
  setAttribute(Qt::WA_InputMethodEnabled, !Value);
  viewport()->update();
}

QString TMemoEditor::selectedText() const { return FText.mid(std::min(FCursor, FAnchor), std::abs(FCursor - FAnchor)); }

void TMemoEditor::setSelection(int Anchor, int Cursor) {
  const int Size = static_cast<int>(FText.size());
  // The anchor goes first; MoveCursor with Extend then leaves it alone and clamps the caret
  // itself.
  FAnchor = std::clamp(Anchor, 0, Size);
  MoveCursor(Cursor, true);
}

void TMemoEditor::insertText(const QString& Text) {
  Replace(std::min(FCursor, FAnchor), std::max(FCursor, FAnchor), Text, false);
}

void TMemoEditor::replaceText(int From, int To, const QString& With) {
  const int Size = static_cast<int>(FText.size());
  From = std::clamp(From, 0, Size);
  // To is clamped against the corrected From, so 8 to 3 becomes an empty range at 8 and not a
  // negative length.
  To = std::clamp(To, From, Size);
  Replace(From, To, With, false);
}

void TMemoEditor::Replace(int From, int To, const QString& With, bool Typing) {
  if (FReadOnly || (From == To && With.isEmpty())) return;
  // Taken before Apply, because the removed text and the old caret and anchor are lost afterwards
  // and undo needs them.
  TEdit Edit{From, FText.mid(From, To - From), With, FCursor, FAnchor};
  // Typing extends the last undo step when it goes on exactly where that step ended: with "ab"
  // typed at 5, a character at 7 joins it. Typing over a selection, moving the caret or pasting
  // starts a new step.
  const bool Joins = Typing && FMergeTyping && Edit.Removed.isEmpty() && !FUndo.empty() &&
                     FUndo.back().Position + FUndo.back().Added.size() == From;
  if (Joins)
    FUndo.back().Added += With;
  else
    FUndo.push_back(std::move(Edit));
  // After a new edit the redo steps no longer fit the text.
  FRedo.clear();
  Apply(From, To - From, With);
  FCursor = FAnchor = From + static_cast<int>(With.size());
  FMergeTyping = Typing;
  FGoalX = -1;
  KeepCursorShown();
  RestartBlink();
  NotifyCursor();
  // Comes last, so that the handler finds text, caret and undo history in their final state.
  if (OnTextChanged) OnTextChanged();
}

// Changes text, lines and scroll range, but leaves the caret and the undo stacks to the caller.
void TMemoEditor::Apply(int Position, int Removed, const QString& Added) {
  if (QAccessible::isActive() && Removed > 0) {
    // Sent before the change, since the event has to carry text that is about to go.
    QAccessibleTextRemoveEvent Gone(this, Position, FText.mid(Position, Removed));
    QAccessible::updateAccessibility(&Gone);
  }
  FText.replace(Position, Removed, Added);
  if (FLaidOut) {
    // The lines on screen are laid out now; those below them when the
    // editor has nothing else to do.
    const auto [First, Last] =
        FLines.Edited(FText, Position, Removed, static_cast<int>(Added.size()), VisibleLines() + 2);
    if (!FLines.Settled()) FSettle.start(0, this);
    const int Top = kMargin + (First - firstVisibleLine()) * LineHeight();
    const int Bottom = kMargin + (Last - firstVisibleLine()) * LineHeight();
    viewport()->update(QRect(0, Top, viewport()->width(), Bottom - Top).intersected(viewport()->rect()));
  } else {
    // Without a line table there is no telling which lines changed, so the whole view is
    // repainted.
    viewport()->update();
  }
  UpdateScrollBar();
  if (QAccessible::isActive() && !Added.isEmpty()) {
    QAccessibleTextInsertEvent Came(this, Position, Added);
    QAccessible::updateAccessibility(&Came);
  }
}

void TMemoEditor::undo() {
  if (FReadOnly || FUndo.empty()) return;
  TEdit Edit = std::move(FUndo.back());
  FUndo.pop_back();
  // Undoing takes out what was added and puts back what was removed. Joined typing extends only
  // Added, so the caret returns to where it stood before the first character of the run.
  Apply(Edit.Position, static_cast<int>(Edit.Added.size()), Edit.Removed);
  FCursor = Edit.CursorBefore;
  FAnchor = Edit.AnchorBefore;
  FRedo.push_back(std::move(Edit));
  FMergeTyping = false;
  FGoalX = -1;
  KeepCursorShown();
  NotifyCursor();
  if (OnTextChanged) OnTextChanged();
}

void TMemoEditor::redo() {
  if (FReadOnly || FRedo.empty()) return;
  TEdit Edit = std::move(FRedo.back());
  FRedo.pop_back();
  Apply(Edit.Position, static_cast<int>(Edit.Removed.size()), Edit.Added);
  // Leaves the caret behind the added text with nothing selected, just as Replace did the first
  // time.
  FCursor = FAnchor = Edit.Position + static_cast<int>(Edit.Added.size());
  FUndo.push_back(std::move(Edit));
  FMergeTyping = false;
  FGoalX = -1;
  KeepCursorShown();
  NotifyCursor();
  if (OnTextChanged) OnTextChanged();
}

void TMemoEditor::copy() const {
  // Without a selection the clipboard keeps what it holds.
  if (hasSelectedText()) QGuiApplication::clipboard()->setText(selectedText());
}

void TMemoEditor::cut() {
  if (FReadOnly || !hasSelectedText()) return;
  copy();
  insertText(QString());
}

void TMemoEditor::paste() {
  const QString Pasted = QGuiApplication::clipboard()->text();
  if (!Pasted.isEmpty()) insertText(Pasted);
}

void TMemoEditor::selectAll() { setSelection(0, static_cast<int>(FText.size())); }

void TMemoEditor::EraseAround(bool Forward, bool Word) {
  // A selection is erased as a whole, whatever the direction. Otherwise the range runs from the
  // caret to the next stop; at either end of the text it is empty, and Replace does nothing.
  if (hasSelectedText()) return insertText(QString());
  const int Other = Word ? WordStep(FCursor, Forward) : Step(FCursor, Forward);
  Replace(std::min(FCursor, Other), std::max(FCursor, Other), QString(), false);
}

// ---------------------------------------------------------------- lines

const TMemoLines& TMemoEditor::lines() const {
  EnsureLaidOut();
  return FLines;
}

void TMemoEditor::EnsureLaidOut() const {
  const int Width = std::max(1, viewport()->width() - 2 * kMargin);
  // A new width is noticed here by comparison. A new font is not, so changeEvent clears FLaidOut
  // for it.
  if (FLaidOut && FLines.Width() == Width) return;
  FLines.Reset(FText, font(), Width);
  FLaidOut = true;
}

// At least 1, because other methods divide by it.
int TMemoEditor::LineHeight() const { return std::max(1, fontMetrics().height()); }

// Counts whole lines: a viewport 108 pixels high with lines of 20 gives (108 - 8) / 20 = 5.
// Callers that must cover a partly shown line add to it.
int TMemoEditor::VisibleLines() const { return std::max(1, (viewport()->height() - 2 * kMargin) / LineHeight()); }

int TMemoEditor::firstVisibleLine() const { return verticalScrollBar()->value(); }

// Needs an up-to-date line table. Wrapping is switched off because the table has already decided
// where this line ends, so a single QTextLine holds it all.
void TMemoEditor::Lay(QTextLayout& Layout, int Line, bool Preedit) const {
  const int Start = FLines.Start(Line);
  Layout.setText(FText.mid(Start, FLines.End(Line, FText) - Start));
  Layout.setFont(font());
  QTextOption Option;
  Option.setWrapMode(QTextOption::NoWrap);
  Layout.setTextOption(Option);
  // Composed text goes in at the caret's offset, so Preedit may be true only for the line that
  // holds the caret.
  if (Preedit && !FPreedit.isEmpty()) Layout.setPreeditArea(FCursor - Start, FPreedit);
  Layout.beginLayout();
  QTextLine Only = Layout.createLine();
  Only.setPosition(QPointF(0, 0));
  Layout.endLayout();
}

int TMemoEditor::LineEndShown(int Line) const {
  const int End = FLines.End(Line, FText);
  // A caret after the space a wrapped line ends in would show on the next line.
  if (FLines.Wrapped(Line, FText) && End > FLines.Start(Line) && FText[End - 1].isSpace()) return End - 1;
  return End;
}

int TMemoEditor::PositionInLine(int Line, qreal X) const {
  QTextLayout Layout;
  Lay(Layout, Line, false);
  const int At = FLines.Start(Line) + Layout.lineAt(0).xToCursor(X, QTextLine::CursorBetweenCharacters);
  // Without this limit, a click to the right of a wrapped line could put the caret at the start of
  // the next one.
  return std::min(At, LineEndShown(Line));
}

qreal TMemoEditor::CursorX(int Position) const {
  EnsureLaidOut();
  const int Line = FLines.LineOf(Position);
  QTextLayout Layout;
  Lay(Layout, Line, false);
  return Layout.lineAt(0).cursorToX(Position - FLines.Start(Line));
}

int TMemoEditor::positionAt(const QPoint& Point) const {
  EnsureLaidOut();
  // Floor, because integer division rounds towards zero: y = -10 gives -14 / 20, which must be row
  // -1 and not 0. A drag above the view thus reaches the line before the first one shown.
  const int Row = static_cast<int>(std::floor(double(Point.y() - kMargin) / LineHeight()));
  const int Line = std::clamp(firstVisibleLine() + Row, 0, FLines.Count() - 1);
  return PositionInLine(Line, Point.x() - kMargin);
}

QRect TMemoEditor::characterRect(int Position) const {
  EnsureLaidOut();
  Position = std::clamp(Position, 0, static_cast<int>(FText.size()));
  const int Line = FLines.LineOf(Position);
  QTextLayout Layout;
  Lay(Layout, Line, false);
  const QTextLine Text = Layout.lineAt(0);
  const int Offset = Position - FLines.Start(Line);
  const qreal Left = Text.cursorToX(Offset);
  // At the line's end there is no character to measure, so the width is 1. In right-to-left text
  // Right is smaller than Left, hence the min and abs below.
  const qreal Right = Offset < Text.textLength() ? Text.cursorToX(Offset + 1) : Left + 1;
  const int Y = kMargin + (Line - firstVisibleLine()) * LineHeight();
  return QRect(kMargin + static_cast<int>(std::min(Left, Right)), Y,
               std::max(1, static_cast<int>(std::abs(Right - Left))), LineHeight());
}

QRect TMemoEditor::cursorRect() const {
  QRect R = characterRect(FCursor);
  R.setWidth(1);
  return R;
}

// ---------------------------------------------------------------- moving

int TMemoEditor::Step(int Position, bool Forward) const {
  const int Size = static_cast<int>(FText.size());
  if (Forward ? Position >= Size : Position <= 0) return Position;
  // A character the user sees may be several: a surrogate pair, a letter
  // and its accents, CR LF.
  const int From = Forward ? Position : std::max(0, Position - kCluster);
  const int To = Forward ? std::min(Size, Position + kCluster) : Position;
  const QString Piece = FText.mid(From, To - From);
  QTextBoundaryFinder Finder(QTextBoundaryFinder::Grapheme, Piece);
  Finder.setPosition(Position - From);
  const qsizetype Next = Forward ? Finder.toNextBoundary() : Finder.toPreviousBoundary();
  // No boundary in the piece means stopping at its edge.
  if (Next < 0) return Forward ? To : From;
  return From + static_cast<int>(Next);
}

int TMemoEditor::WordStep(int Position, bool Forward) const {
  const int Size = static_cast<int>(FText.size());
  // The search covers up to 256 characters on each side. In a longer run without a stop, the caret
  // halts at the edge of the piece and the next call goes on from there.
  const int From = std::max(0, Position - kAround), To = std::min(Size, Position + kAround);
  const QString Piece = FText.mid(From, To - From);
  QTextBoundaryFinder Finder(QTextBoundaryFinder::Word, Piece);
  Finder.setPosition(Position - From);
  for (;;) {
    const qsizetype Next = Forward ? Finder.toNextBoundary() : Finder.toPreviousBoundary();
    if (Next < 0) return Forward ? To : From;
    const int At = From + static_cast<int>(Next);
    // To the start of a word, or to a paragraph's end or start on the way.
    if (Finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) return At;
    if (Forward && At < Size && IsBreak(FText[At])) return At;
    if (!Forward && At > 0 && IsBreak(FText[At - 1])) return At;
    if (At == 0 || At == Size) return At;
  }
}

void TMemoEditor::WordAround(int Position, int& From, int& To) const {
  const int Size = static_cast<int>(FText.size());
  const int Begin = std::max(0, Position - kAround), End = std::min(Size, Position + kAround);
  const QString Piece = FText.mid(Begin, End - Begin);
  QTextBoundaryFinder Finder(QTextBoundaryFinder::Word, Piece);
  Finder.setPosition(Position - Begin);
  // A position on a word's start keeps it; otherwise the boundary before it is taken. In "one
  // two", position 5 gives 4 to 7, and position 3, at the end of a word, gives 0 to 3.
  From = Finder.isAtBoundary() && (Finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
             ? Position
             : Begin + static_cast<int>(std::max<qsizetype>(0, Finder.toPreviousBoundary()));
  // Searches on from the start just found, since the search backwards may have moved the finder.
  Finder.setPosition(From - Begin);
  const qsizetype Next = Finder.toNextBoundary();
  To = Next < 0 ? End : Begin + static_cast<int>(Next);
}

int TMemoEditor::Moved(TMove Move, int Position) {
  EnsureLaidOut();
  const int Line = FLines.LineOf(Position);
  const auto ToLine = [&](int Target) {
    // The column is measured on the first vertical move and kept for those that follow, so passing
    // a short line does not lose it. Other movement keys, a mouse press and edits set it back to
    // -1.
    if (FGoalX < 0) FGoalX = CursorX(Position);
    return PositionInLine(std::clamp(Target, 0, FLines.Count() - 1), FGoalX);
  };
  switch (Move) {
    case TMove::CharBack: return Step(Position, false);
    case TMove::CharOn: return Step(Position, true);
    case TMove::WordBack: return WordStep(Position, false);
    case TMove::WordOn: return WordStep(Position, true);
    case TMove::Up: return Line > 0 ? ToLine(Line - 1) : Position;
    case TMove::Down: return Line + 1 < FLines.Count() ? ToLine(Line + 1) : Position;
    case TMove::PageUp:
    case TMove::PageDown: {
      // A page is one line less than the view: with 10 lines shown it moves 9, so one line stays
      // in sight. The scroll bar moves by the same amount, to keep the caret at about the same
      // height.
      const int Page = std::max(1, VisibleLines() - 1) * (Move == TMove::PageUp ? -1 : 1);
      QScrollBar* Bar = verticalScrollBar();
      const int Target = ToLine(Line + Page);
      Bar->setValue(Bar->value() + Page);
      return Target;
    }
    case TMove::LineStart: return FLines.Start(Line);
    case TMove::LineEnd: return LineEndShown(Line);
    case TMove::Top: return 0;
    case TMove::Bottom: return static_cast<int>(FText.size());
  }
  return Position;
}

void TMemoEditor::MoveCursor(int Position, bool Extend) {
  FCursor = std::clamp(Position, 0, static_cast<int>(FText.size()));
  if (!Extend) FAnchor = FCursor;
  // Ends the run of typing, so characters typed after a move form their own undo step. FGoalX is
  // left alone here, because vertical moves pass through this method and need it next time.
  FMergeTyping = false;
  KeepCursorShown();
  RestartBlink();
  viewport()->update();
  NotifyCursor();
}

void TMemoEditor::KeepCursorShown() {
  if (!isVisible()) return;
  EnsureLaidOut();
  // The range has to be current first, since a scroll bar cuts any value down to its range.
  UpdateScrollBar();
  const int Line = FLines.LineOf(FCursor);
  QScrollBar* Bar = verticalScrollBar();
  if (Line < Bar->value())
    Bar->setValue(Line);
  else if (Line >= Bar->value() + VisibleLines())
    Bar->setValue(Line - VisibleLines() + 1);
}

void TMemoEditor::UpdateScrollBar() {
  // An editor not yet shown does no layout work just for its scroll bar.
  if (!FLaidOut && !isVisible()) return;
  EnsureLaidOut();
  const int Shown = VisibleLines();
  QScrollBar* Bar = verticalScrollBar();
  // The highest value is the first line of the last full view: 30 lines with 10 shown give 0 to
  // 20.
  Bar->setRange(0, std::max(0, FLines.Count() - Shown));
  Bar->setPageStep(Shown);
}

void TMemoEditor::RestartBlink() {
  FCaretShown = true;
  // The flash time covers a whole cycle, on and off, so the timer runs at half of it. Zero or less
  // means no blinking, and the caret then stays on.
  const int Flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && Flash > 0)
    FBlink.start(Flash / 2, this);
  else
    FBlink.stop();
}

void TMemoEditor::NotifyCursor() const {
  if (!QAccessible::isActive()) return;
  QAccessibleTextCursorEvent Moved(const_cast<TMemoEditor*>(this), FCursor);
  QAccessible::updateAccessibility(&Moved);
}

// ---------------------------------------------------------------- events

bool TMemoEditor::event(QEvent* Event) {
  // The keys the editor takes are not shortcuts of the window around it.
  if (Event->type() == QEvent::ShortcutOverride) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    const QString Typed = Key->text();
    if (Key == QKeySequence::Copy || Key == QKeySequence::Cut || Key == QKeySequence::Paste ||
        Key == QKeySequence::Undo || Key == QKeySequence::Redo || Key == QKeySequence::SelectAll ||
        (!Typed.isEmpty() && Typed.front().isPrint() && !(Key->modifiers() & Qt::ControlModifier))) {
      // Accepting this event makes Qt deliver the key as an ordinary key press instead of
      // triggering a shortcut.
      Event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(Event);
}

// With WantTabs, Tab is text, as long as there is text to type into.
bool TMemoEditor::focusNextPrevChild(bool Next) {
  // False tells Qt that the focus did not move, and the Tab key then goes on to keyPressEvent.
  if (!FTabChangesFocus && !FReadOnly) return false;
  return QAbstractScrollArea::focusNextPrevChild(Next);
}

void TMemoEditor::keyPressEvent(QKeyEvent* Event) {
  // Each movement stands here twice, plain and extending the selection. The standard keys leave
  // the actual key combinations to the platform.
  static const struct {
    QKeySequence::StandardKey Key;
    TMove Move;
    bool Extend;
  } Moves[] = {
      {QKeySequence::MoveToPreviousChar, TMove::CharBack, false},
      {QKeySequence::MoveToNextChar, TMove::CharOn, false},
      {QKeySequence::MoveToPreviousWord, TMove::WordBack, false},
      {QKeySequence::MoveToNextWord, TMove::WordOn, false},
      {QKeySequence::MoveToPreviousLine, TMove::Up, false},
      {QKeySequence::MoveToNextLine, TMove::Down, false},
      {QKeySequence::MoveToPreviousPage, TMove::PageUp, false},
      {QKeySequence::MoveToNextPage, TMove::PageDown, false},
      {QKeySequence::MoveToStartOfLine, TMove::LineStart, false},
      {QKeySequence::MoveToEndOfLine, TMove::LineEnd, false},
      {QKeySequence::MoveToStartOfDocument, TMove::Top, false},
      {QKeySequence::MoveToEndOfDocument, TMove::Bottom, false},
      {QKeySequence::SelectPreviousChar, TMove::CharBack, true},
      {QKeySequence::SelectNextChar, TMove::CharOn, true},
      {QKeySequence::SelectPreviousWord, TMove::WordBack, true},
      {QKeySequence::SelectNextWord, TMove::WordOn, true},
      {QKeySequence::SelectPreviousLine, TMove::Up, true},
      {QKeySequence::SelectNextLine, TMove::Down, true},
      {QKeySequence::SelectPreviousPage, TMove::PageUp, true},
      {QKeySequence::SelectNextPage, TMove::PageDown, true},
      {QKeySequence::SelectStartOfLine, TMove::LineStart, true},
      {QKeySequence::SelectEndOfLine, TMove::LineEnd, true},
      {QKeySequence::SelectStartOfDocument, TMove::Top, true},
      {QKeySequence::SelectEndOfDocument, TMove::Bottom, true},
  };
  for (const auto& M : Moves) {
    if (Event != M.Key) continue;
    const bool Vertical =
        M.Move == TMove::Up || M.Move == TMove::Down || M.Move == TMove::PageUp || M.Move == TMove::PageDown;
    // With 3 to 8 selected, Left goes to 3 and Right to 8, wherever the caret stands; a step from
    // the caret would miss the edge.
    if (!M.Extend && hasSelectedText() && (M.Move == TMove::CharBack || M.Move == TMove::CharOn)) {
      // An arrow ends a selection at its own side.
      MoveCursor(M.Move == TMove::CharBack ? std::min(FCursor, FAnchor) : std::max(FCursor, FAnchor), false);
    } else {
      MoveCursor(Moved(M.Move, FCursor), M.Extend);
    }
    // A vertical move keeps the column that Moved has just stored.
    if (!Vertical) FGoalX = -1;
    Event->accept();
    return;
  }

  if (Event == QKeySequence::Undo) {
    undo();
  } else if (Event == QKeySequence::Redo) {
    redo();
  } else if (Event == QKeySequence::Copy) {
    copy();
  } else if (Event == QKeySequence::Cut) {
    cut();
  } else if (Event == QKeySequence::Paste) {
    paste();
  } else if (Event == QKeySequence::SelectAll) {
    selectAll();
  } else if (Event == QKeySequence::DeleteStartOfWord) {
    EraseAround(false, true);
  } else if (Event == QKeySequence::DeleteEndOfWord) {
    EraseAround(true, true);
  } else if (Event->key() == Qt::Key_Backspace && !(Event->modifiers() & ~Qt::ShiftModifier)) {
    EraseAround(false, false);
  } else if (Event == QKeySequence::Delete) {
    EraseAround(true, false);
  } else if (Event == QKeySequence::InsertParagraphSeparator || Event == QKeySequence::InsertLineSeparator) {
    // An ignored key goes on to the parent widget, so Enter in a read-only editor stays available
    // to the form around it.
    if (FReadOnly) return Event->ignore();
    // Types the text's own kind of line break, and as an undo step of its own.
    insertText(FNewline);
  } else if (Event->key() == Qt::Key_Tab && !(Event->modifiers() & ~Qt::ShiftModifier)) {
    if (FReadOnly || FTabChangesFocus) return Event->ignore();
    Replace(std::min(FCursor, FAnchor), std::max(FCursor, FAnchor), QStringLiteral("\t"), true);
  } else {
    const QString Typed = Event->text();
    // Control characters are not printable, so unassigned Ctrl combinations are passed on and not
    // typed.
    if (FReadOnly || Typed.isEmpty() || !Typed.front().isPrint()) return Event->ignore();
    Replace(std::min(FCursor, FAnchor), std::max(FCursor, FAnchor), Typed, true);
  }
  Event->accept();
}

void TMemoEditor::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(Event);
  FSelecting = true;
  FGoalX = -1;
  // With Shift held the anchor stays, so the click extends the selection.
  MoveCursor(positionAt(Event->position().toPoint()), Event->modifiers() & Qt::ShiftModifier);
}

void TMemoEditor::mouseMoveEvent(QMouseEvent* Event) {
  // Only a drag that began with a press in this editor selects text.
  if (!FSelecting || !(Event->buttons() & Qt::LeftButton)) return;
  const QPoint At = Event->position().toPoint();
  MoveCursor(positionAt(At), true);
  // Past the top or the bottom the view scrolls on while the button is held.
  if (At.y() < 0 || At.y() >= viewport()->height())
    FAutoScroll.start(50, this);
  else
    FAutoScroll.stop();
}

void TMemoEditor::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(Event);
  FSelecting = false;
  FAutoScroll.stop();
  // Some platforms, such as X11, keep a second clipboard for text that is merely selected.
  if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection())
    QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void TMemoEditor::mouseDoubleClickEvent(QMouseEvent* Event) {
  // Qt sends this event in place of the second press, so FSelecting stays false and a small
  // movement of the mouse does not undo the word selection.
  if (Event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(Event);
  int From = 0, To = 0;
  WordAround(positionAt(Event->position().toPoint()), From, To);
  setSelection(From, To);
}

void TMemoEditor::timerEvent(QTimerEvent* Event) {
  if (Event->timerId() == FBlink.timerId()) {
    FCaretShown = !FCaretShown;
    // The caret's x is rounded down to a whole pixel, so one more on each side makes sure that all
    // of it is repainted.
    viewport()->update(cursorRect().adjusted(-1, 0, 1, 0));
  } else if (Event->timerId() == FSettle.timerId()) {
    // Looked up before Settle, which changes the lines: a seam in or above the view means that
    // what is on screen may change.
    const int Seam = FLines.FirstSeam();
    if (Seam >= 0 && FLines.LineOf(Seam) <= firstVisibleLine() + VisibleLines()) viewport()->update();
    // Each tick makes one call and returns to the event loop, so input is handled in between. The
    // timer stops when nothing is left to settle or the line table was dropped.
    if (!FLaidOut || !FLines.Settle(FText, 32)) FSettle.stop();
    UpdateScrollBar();
  } else if (Event->timerId() == FAutoScroll.timerId()) {
    // A mouse held still sends no events, so the timer asks for its position itself.
    const QPoint At = viewport()->mapFromGlobal(QCursor::pos());
    QScrollBar* Bar = verticalScrollBar();
    Bar->setValue(Bar->value() + (At.y() < 0 ? -1 : At.y() >= viewport()->height() ? 1 : 0));
    // After the scrolling, because positionAt counts from the first line shown.
    MoveCursor(positionAt(At), true);
  } else {
    QAbstractScrollArea::timerEvent(Event);
  }
}

void TMemoEditor::inputMethodEvent(QInputMethodEvent* Event) {
  if (FReadOnly) return Event->ignore();
  if (!Event->commitString().isEmpty() || Event->replacementLength() > 0) {
    int From = std::min(FCursor, FAnchor), To = std::max(FCursor, FAnchor);
    // A replacement is given relative to the caret: at caret 10, start -3 and length 3 replace 7
    // to 10. Otherwise the committed text takes the place of the selection.
    if (Event->replacementLength() > 0 || Event->replacementStart() != 0) {
      const int Size = static_cast<int>(FText.size());
      From = std::clamp(FCursor + Event->replacementStart(), 0, Size);
      To = std::clamp(From + Event->replacementLength(), From, Size);
    }
    Replace(From, To, Event->commitString(), true);
  }
  // Kept outside FText and only painted at the caret, so composing makes no undo steps and no
  // OnTextChanged until it is committed.
  FPreedit = Event->preeditString();
  viewport()->update();
  Event->accept();
}

QVariant TMemoEditor::inputMethodQuery(Qt::InputMethodQuery Query) const {
  // The paragraph around the caret, never more than a few hundred characters.
  const auto Around = [&](int& Begin) {
    const int Size = static_cast<int>(FText.size());
    Begin = std::max(0, FCursor - kAround);
    for (int I = FCursor; I > Begin; --I)
      if (IsBreak(FText[I - 1])) {
        Begin = I;
        break;
      }
    int End = std::min(Size, FCursor + kAround);
    for (int I = FCursor; I < End; ++I)
      if (IsBreak(FText[I])) {
        End = I;
        break;
      }
    return FText.mid(Begin, End - Begin);
  };
  int Begin = 0;
  switch (Query) {
    case Qt::ImEnabled: return !FReadOnly;
    // cursorRect is in viewport coordinates, while Qt expects those of the widget.
    case Qt::ImCursorRectangle: return cursorRect().translated(viewport()->pos());
    case Qt::ImFont: return font();
    case Qt::ImReadOnly: return FReadOnly;
    case Qt::ImHints: return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImSurroundingText: return Around(Begin);
    // Counted from the start of the surrounding text, so both answers must use the same Begin. In
    // a long paragraph, a caret at 1000 gives Begin 744 and position 256.
    case Qt::ImCursorPosition: Around(Begin); return FCursor - Begin;
    // The anchor may lie outside that piece of text, so it is held to its greatest possible range.
    case Qt::ImAnchorPosition: Around(Begin); return std::clamp(FAnchor - Begin, 0, 2 * kAround);
    case Qt::ImCurrentSelection: return selectedText();
    case Qt::ImAbsolutePosition: return FCursor;
    default: return QAbstractScrollArea::inputMethodQuery(Query);
  }
}

void TMemoEditor::focusInEvent(QFocusEvent* Event) {
  QAbstractScrollArea::focusInEvent(Event);
  RestartBlink();
  viewport()->update();
}

void TMemoEditor::focusOutEvent(QFocusEvent* Event) {
  QAbstractScrollArea::focusOutEvent(Event);
  FBlink.stop();
  // The release that would end a drag may go elsewhere once the focus is lost.
  FSelecting = false;
  FAutoScroll.stop();
  viewport()->update();
}

void TMemoEditor::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  // The same text stays at the top at any width.
  const int Top = FLaidOut ? FLines.Start(std::min(firstVisibleLine(), FLines.Count() - 1)) : 0;
  EnsureLaidOut();
  UpdateScrollBar();
  verticalScrollBar()->setValue(FLines.LineOf(Top));
}

void TMemoEditor::changeEvent(QEvent* Event) {
  QAbstractScrollArea::changeEvent(Event);
  if (Event->type() == QEvent::FontChange) {
    FLaidOut = false;
    UpdateScrollBar();
    viewport()->update();
  }
}

// The scroll bar counts lines, so the distances passed in are not pixels, and the view is simply
// painted again from the new value.
void TMemoEditor::scrollContentsBy(int, int) { viewport()->update(); }

void TMemoEditor::contextMenuEvent(QContextMenuEvent* Event) {
  // Shown and left open, never waited for.
  auto* Menu = new QMenu(this);
  Menu->setAttribute(Qt::WA_DeleteOnClose);
  // The actions run after this method has returned, so each one captures only this and no local
  // variable. Enabled is worked out as the menu opens.
  const auto Add = [&](const QString& Text, bool Enabled, QKeySequence::StandardKey Key, auto Do) {
    QAction* Action = Menu->addAction(Text, this, Do);
    Action->setEnabled(Enabled);
    Action->setShortcut(Key);
  };
  Add(QStringLiteral("&Undo"), !FReadOnly && canUndo(), QKeySequence::Undo, [this] { undo(); });
  Add(QStringLiteral("&Redo"), !FReadOnly && canRedo(), QKeySequence::Redo, [this] { redo(); });
  Menu->addSeparator();
  Add(QStringLiteral("Cu&t"), !FReadOnly && hasSelectedText(), QKeySequence::Cut, [this] { cut(); });
  Add(QStringLiteral("&Copy"), hasSelectedText(), QKeySequence::Copy, [this] { copy(); });
  Add(QStringLiteral("&Paste"), !FReadOnly && !QGuiApplication::clipboard()->text().isEmpty(), QKeySequence::Paste,
      [this] { paste(); });
  Add(QStringLiteral("Delete"), !FReadOnly && hasSelectedText(), QKeySequence::Delete,
      [this] { insertText(QString()); });
  Menu->addSeparator();
  Add(QStringLiteral("Select All"), !FText.isEmpty(), QKeySequence::SelectAll, [this] { selectAll(); });
  Menu->popup(Event->globalPos());
  Event->accept();
}

// ---------------------------------------------------------------- painting

void TMemoEditor::paintEvent(QPaintEvent* Event) {
  EnsureLaidOut();
  QPainter Painter(viewport());
  Painter.setClipRect(Event->rect());
  const int Height = LineHeight();
  const int First = firstVisibleLine();
  // Reaches past the whole lines, so that one cut off at the bottom is painted too.
  const int Last = std::min(FLines.Count() - 1, First + VisibleLines() + 1);
  const int Low = std::min(FCursor, FAnchor), High = std::max(FCursor, FAnchor);
  const int CursorLine = FLines.LineOf(FCursor);
  Painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  for (int Line = First; Line <= Last; ++Line) {
    const QPointF Origin(kMargin, kMargin + (Line - First) * Height);
    // Lines outside the area to repaint are skipped, so a blinking caret does not lay out the
    // whole view.
    if (Origin.y() > Event->rect().bottom() || Origin.y() + Height < Event->rect().top()) continue;
    const bool HasCaret = Line == CursorLine;
    QTextLayout Layout;
    Lay(Layout, Line, HasCaret);
    const int Start = FLines.Start(Line);
    const int Next = FLines.Next(Line, FText);
    QList<QTextLayout::FormatRange> Selection;
    // Next is where the following line starts, so the test also holds when only this line's break
    // is selected.
    if (High > Start && Low < Next) {
      QTextLayout::FormatRange Range;
      // The range is cut to the line and counted from its start: a selection of 8 to 25 on a line
      // from 10 to 20 gives start 0 and length 10.
      Range.start = std::max(Low, Start) - Start;
      Range.length = std::min(High, Next) - Start - Range.start;
      Range.format.setBackground(palette().brush(QPalette::Highlight));
      Range.format.setForeground(palette().brush(QPalette::HighlightedText));
      Selection.push_back(Range);
    }
    // The same list carries the underline that marks composed text, which Lay has placed at the
    // caret.
    if (!FPreedit.isEmpty() && HasCaret) {
      QTextLayout::FormatRange Range;
      Range.start = FCursor - Start;
      Range.length = static_cast<int>(FPreedit.size());
      Range.format.setFontUnderline(true);
      Selection.push_back(Range);
    }
    Layout.draw(&Painter, Origin, Selection);
    // A selected line break shows as a little of the selection's colour.
    if (High >= Next && Low <= FLines.End(Line, FText) && Next > FLines.End(Line, FText))
      Painter.fillRect(QRectF(Origin.x() + Layout.lineAt(0).naturalTextWidth(), Origin.y(),
                              fontMetrics().averageCharWidth() / 2.0 + 1, Height),
                       palette().brush(QPalette::Highlight));
    // Composed text is part of the laid-out line, so its length is added to draw the caret behind
    // it.
    if (HasCaret && hasFocus() && FCaretShown)
      Layout.drawCursor(&Painter, Origin, FCursor - Start + static_cast<int>(FPreedit.size()), 1);
  }
}
