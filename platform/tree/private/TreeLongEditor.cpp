/*
 * Holds a label whole in FText, but measures, draws and hit-tests only a piece of it that starts
 * at FFirst. Positions count UTF-16 units of the whole text, while a layout counts from the start
 * of its piece, so FFirst is added or subtracted wherever the two meet. Keys, mouse and input
 * methods change the state through MoveCursor, Replace or selectAll. These set FCursor and FAnchor
 * first, then let KeepCursorShown adjust FFirst, then ask for a repaint. Painting and PositionAt
 * lay out the same piece, so a click lands on the character drawn there.
 */
#include "TreeLongEditor_p.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <algorithm>

TTreeViewAccess::LongEditor::LongEditor(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setCursor(Qt::IBeamCursor);
  setAutoFillBackground(false);
}

void TTreeViewAccess::LongEditor::setText(const QString& Text) {
  FText = Text;
  // Drops the scroll of the old text; a text that fits then shows from its start.
  FFirst = 0;
  FCursor = FAnchor = static_cast<int>(FText.size());
  KeepCursorShown();
  update();
}

// The cursor is the end that moves to the text's end, so a long text scrolls there.
void TTreeViewAccess::LongEditor::selectAll() {
  FAnchor = 0;
  FCursor = static_cast<int>(FText.size());
  KeepCursorShown();
  update();
}

QSize TTreeViewAccess::LongEditor::sizeHint() const {
  const int Frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  return {200, fontMetrics().height() + 2 * Frame + 2};
}

QRect TTreeViewAccess::LongEditor::TextArea() const {
  const int Frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  return rect().adjusted(Frame + 2, Frame, -(Frame + 2), -Frame);
}

// Enough for the narrowest characters across the area, and a few more; never
// more than a few thousand whatever the text's length.
int TTreeViewAccess::LongEditor::ShownChars() const {
  // At least 1, as it divides below. An area 300 wide with an average of 6 gives 4 * 300 / 6 + 16
  // = 216 characters.
  const int Average = std::max(1, fontMetrics().averageCharWidth());
  return std::clamp(4 * TextArea().width() / Average + 16, 16, 4096);
}

void TTreeViewAccess::LongEditor::Lay(QTextLayout& Layout, const QString& Text) const {
  Layout.setText(Text);
  Layout.setFont(font());
  QTextOption Option;
  Option.setWrapMode(QTextOption::NoWrap);
  Layout.setTextOption(Option);
  Layout.beginLayout();
  Layout.createLine();
  Layout.endLayout();
}

// At 5, before a surrogate pair, forward gives 7; back from 7 gives 5. At either end of the text
// the position stays as it is, which EraseAround relies on.
int TTreeViewAccess::LongEditor::Step(int Position, bool Forward) const {
  const int Size = static_cast<int>(FText.size());
  if (Forward) {
    if (Position >= Size) return Size;
    return Position + (FText[Position].isHighSurrogate() && Position + 1 < Size ? 2 : 1);
  }
  if (Position <= 0) return 0;
  return Position - (FText[Position - 1].isLowSurrogate() && Position >= 2 ? 2 : 1);
}

// To be called after any change of text, cursor or width. It leaves FFirst at or before FCursor
// and so within the text, even when the text has shrunk.
void TTreeViewAccess::LongEditor::KeepCursorShown() {
  const int Width = std::max(1, TextArea().width());
  if (FCursor < FFirst) {
    FFirst = std::max(0, FCursor - 4);
  } else {
    const int Before = FCursor - FFirst;
    // The count is tested before anything is laid out: a jump to the end of a huge text must not
    // measure all that lies between.
    if (Before <= ShownChars()) {
      QTextLayout Layout;
      Lay(Layout, FText.mid(FFirst, Before));
      // The 2 pixels leave room for the cursor's own line.
      if (Layout.lineAt(0).naturalTextWidth() <= Width - 2) return;
    }
    // Past the right edge: the cursor goes three quarters of the way across.
    const int Start = std::max(0, FCursor - ShownChars());
    QTextLayout Layout;
    Lay(Layout, FText.mid(Start, FCursor - Start));
    const QTextLine Line = Layout.lineAt(0);
    const qreal End = Line.naturalTextWidth();
    // With Width 200 and End 900, the character at 900 - 150 = 750 becomes the first shown, which
    // puts the cursor about 150 from the left. A stretch shorter than that starts at Start.
    FFirst = Start + Line.xToCursor(std::max<qreal>(0, End - Width * 3 / 4), QTextLine::CursorOnCharacter);
    if (FFirst > Start && FFirst < FText.size() && FText[FFirst].isLowSurrogate()) --FFirst;
  }
}

int TTreeViewAccess::LongEditor::PositionAt(const QPoint& Point) const {
  QTextLayout Layout;
  Lay(Layout, FText.mid(FFirst, ShownChars()));
  return FFirst + Layout.lineAt(0).xToCursor(Point.x() - TextArea().left());
}

// Without Extend the anchor follows and the selection is gone; with it the anchor stays as the
// fixed end.
void TTreeViewAccess::LongEditor::MoveCursor(int Position, bool Extend) {
  FCursor = std::clamp(Position, 0, static_cast<int>(FText.size()));
  if (!Extend) FAnchor = FCursor;
  KeepCursorShown();
  update();
}

// With cursor 4 and anchor 1, "X" turns "abcdef" into "aXef" and leaves the cursor at 2. An empty
// With just erases.
void TTreeViewAccess::LongEditor::Replace(const QString& With) {
  const int Low = std::min(FCursor, FAnchor), High = std::max(FCursor, FAnchor);
  FText.replace(Low, High - Low, With);
  FCursor = FAnchor = Low + static_cast<int>(With.size());
  KeepCursorShown();
  update();
}

// Without a selection, one step is selected first and then erased. At the end of the text in that
// direction the step is empty and nothing goes.
void TTreeViewAccess::LongEditor::EraseAround(bool Forward) {
  if (!hasSelectedText()) {
    if (Forward)
      FAnchor = Step(FCursor, true);
    else
      FAnchor = Step(FCursor, false);
  }
  Replace(QString());
}

void TTreeViewAccess::LongEditor::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  QStyleOptionFrame Frame;
  Frame.initFrom(this);
  Frame.rect = rect();
  Frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &Frame, this);
  Frame.midLineWidth = 0;
  Frame.state |= QStyle::State_Sunken;
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &Frame, &Painter, this);

  const QRect Area = TextArea();
  Painter.setClipRect(Area);
  const QString Piece = FText.mid(FFirst, ShownChars());
  QTextLayout Layout;
  Lay(Layout, Piece);
  const QPointF Origin(Area.left(), Area.top() + (Area.height() - Layout.lineAt(0).height()) / 2);
  QList<QTextLayout::FormatRange> Selection;
  // The selection is cut to the piece: for 50 to 130 with FFirst 100 and 80 characters laid out,
  // Range starts at 0 and is 30 long. One wholly outside leaves High at or below Low.
  const int Low = std::max(std::min(FCursor, FAnchor), FFirst);
  const int High = std::min(std::max(FCursor, FAnchor), FFirst + static_cast<int>(Piece.size()));
  if (High > Low) {
    QTextLayout::FormatRange Range;
    Range.start = Low - FFirst;
    Range.length = High - Low;
    Range.format.setBackground(palette().brush(QPalette::Highlight));
    Range.format.setForeground(palette().brush(QPalette::HighlightedText));
    Selection.push_back(Range);
  }
  Painter.setPen(palette().color(QPalette::Text));
  Layout.draw(&Painter, Origin, Selection);
  if (hasFocus() && FCursor >= FFirst && FCursor <= FFirst + Piece.size())
    Layout.drawCursor(&Painter, Origin, FCursor - FFirst, 1);
}

void TTreeViewAccess::LongEditor::keyPressEvent(QKeyEvent* Event) {
  const bool Shift = Event->modifiers() & Qt::ShiftModifier;
  if (Event == QKeySequence::SelectAll) {
    selectAll();
  } else if (Event == QKeySequence::Copy || Event == QKeySequence::Cut) {
    if (hasSelectedText()) {
      const int Low = std::min(FCursor, FAnchor);
      QGuiApplication::clipboard()->setText(FText.mid(Low, std::abs(FCursor - FAnchor)));
      // Only reached with a selection, so a cut without one leaves text and clipboard alone.
      if (Event == QKeySequence::Cut) Replace(QString());
    }
  } else if (Event == QKeySequence::Paste) {
    // A label is one line.
    QString Pasted = QGuiApplication::clipboard()->text();
    // A pasted "a\r\nb" becomes "a b", with one space.
    Pasted.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    Replace(Pasted);
  } else {
    switch (Event->key()) {
      case Qt::Key_Left:
        // A plain arrow drops the selection at its near end instead of stepping: with anchor 2 and
        // cursor 6, Left goes to 2, not 5.
        if (hasSelectedText() && !Shift)
          MoveCursor(std::min(FCursor, FAnchor), false);
        else
          MoveCursor(Step(FCursor, false), Shift);
        break;
      case Qt::Key_Right:
        if (hasSelectedText() && !Shift)
          MoveCursor(std::max(FCursor, FAnchor), false);
        else
          MoveCursor(Step(FCursor, true), Shift);
        break;
      case Qt::Key_Home:
        MoveCursor(0, Shift);
        break;
      case Qt::Key_End:
        MoveCursor(static_cast<int>(FText.size()), Shift);
        break;
      case Qt::Key_Backspace:
        EraseAround(false);
        break;
      case Qt::Key_Delete:
        EraseAround(true);
        break;
      default: {
        const QString Typed = Event->text();
        if (Typed.isEmpty() || !Typed.front().isPrint()) {
          // Enter, Escape and Tab are the delegate's; the rest is not ours.
          Event->ignore();
          return;
        }
        Replace(Typed);
      }
    }
  }
  Event->accept();
}

void TTreeViewAccess::LongEditor::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
  // A plain press also sets the anchor, from which a drag then selects.
  MoveCursor(PositionAt(Event->position().toPoint()), Event->modifiers() & Qt::ShiftModifier);
}

void TTreeViewAccess::LongEditor::mouseMoveEvent(QMouseEvent* Event) {
  if (Event->buttons() & Qt::LeftButton) MoveCursor(PositionAt(Event->position().toPoint()), true);
}

void TTreeViewAccess::LongEditor::inputMethodEvent(QInputMethodEvent* Event) {
  // Only committed text enters FText; an event without any changes nothing.
  if (!Event->commitString().isEmpty()) Replace(Event->commitString());
  Event->accept();
}

QVariant TTreeViewAccess::LongEditor::inputMethodQuery(Qt::InputMethodQuery Query) const {
  switch (Query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return QRect(TextArea().left(), TextArea().top(), 1, TextArea().height());
    default:
      return QWidget::inputMethodQuery(Query);
  }
}

// The cursor is drawn only with the focus, so gaining or losing it needs a repaint.
void TTreeViewAccess::LongEditor::focusInEvent(QFocusEvent* Event) {
  QWidget::focusInEvent(Event);
  update();
}

void TTreeViewAccess::LongEditor::focusOutEvent(QFocusEvent* Event) {
  QWidget::focusOutEvent(Event);
  update();
}

void TTreeViewAccess::LongEditor::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // A narrower area may no longer reach the cursor.
  KeepCursorShown();
}
