// The memo's editor as assistive technology sees it: an editable text of
// many lines, read and written through the editor's own calls, so that
// what a screen reader types goes through the same checks and undo as keys.

#include "MemoEditor_p.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

namespace {

class TMemoAccessible final : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
public:
  explicit TMemoAccessible(TMemoEditor* Editor) : QAccessibleWidget(Editor, QAccessible::EditableText) {}

  // Each base lies at its own address inside the object, so the cast to the interface must come
  // before the pointer turns into void*. A plain this would give the caller the wrong base.
  void* interface_cast(QAccessible::InterfaceType Type) override {
    if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (Type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
  }

  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Value) return Editor()->text();
    return QAccessibleWidget::text(Kind);
  }
  QAccessible::State state() const override {
    QAccessible::State S = QAccessibleWidget::state();
    S.multiLine = true;
    S.editable = !Editor()->isReadOnly();
    S.readOnly = Editor()->isReadOnly();
    S.selectableText = true;
    return S;
  }

  // QAccessibleTextInterface
  void selection(int Index, int* Start, int* End) const override {
    *Start = *End = 0;
    // The editor has one selection at most, so only index 0 can name it. The anchor may lie after
    // the caret: anchor 9 and caret 4 give 4 to 9.
    if (Index != 0 || !Editor()->hasSelectedText()) return;
    *Start = std::min(Editor()->cursorPosition(), Editor()->anchorPosition());
    *End = std::max(Editor()->cursorPosition(), Editor()->anchorPosition());
  }
  int selectionCount() const override { return Editor()->hasSelectedText() ? 1 : 0; }
  // Replaces the present selection, as the editor holds just one.
  void addSelection(int Start, int End) override { Editor()->setSelection(Start, End); }
  void removeSelection(int Index) override {
    // Puts the anchor on the caret, which empties the selection without moving the caret.
    if (Index == 0) Editor()->setSelection(Editor()->cursorPosition(), Editor()->cursorPosition());
  }
  void setSelection(int Index, int Start, int End) override {
    if (Index == 0) Editor()->setSelection(Start, End);
  }
  int cursorPosition() const override { return Editor()->cursorPosition(); }
  void setCursorPosition(int Position) override { Editor()->setSelection(Position, Position); }
  QString text(int Start, int End) const override {
    const QString& All = Editor()->text();
    // End is clamped against the corrected Start: in ten characters, 8 to 50 gives 8 to 10, and an
    // End before Start gives an empty string.
    Start = std::clamp(Start, 0, static_cast<int>(All.size()));
    End = std::clamp(End, Start, static_cast<int>(All.size()));
    return All.mid(Start, End - Start);
  }
  int characterCount() const override { return static_cast<int>(Editor()->text().size()); }
  QRect characterRect(int Offset) const override {
    const QRect R = Editor()->characterRect(Offset);
    // The editor answers in viewport coordinates, while assistive technology works in screen
    // coordinates. offsetAtPoint converts the other way.
    return QRect(Editor()->viewport()->mapToGlobal(R.topLeft()), R.size());
  }
  int offsetAtPoint(const QPoint& Point) const override {
    return Editor()->positionAt(Editor()->viewport()->mapFromGlobal(Point));
  }
  void scrollToSubstring(int Start, int End) override { Editor()->setSelection(Start, End); }
  QString attributes(int Offset, int* Start, int* End) const override {
    *Start = *End = Offset;
    // Plain text has no formatting to report, so the attributes and their range are both empty.
    return {};
  }

  // QAccessibleEditableTextInterface
  void deleteText(int Start, int End) override { Editor()->replaceText(Start, End, QString()); }
  // An insertion is the replacement of an empty range. The editor clamps the offset and refuses
  // the change when read-only.
  void insertText(int Offset, const QString& Text) override { Editor()->replaceText(Offset, Offset, Text); }
  void replaceText(int Start, int End, const QString& Text) override { Editor()->replaceText(Start, End, Text); }

private:
  // The cast holds because the constructor accepts nothing but a TMemoEditor.
  TMemoEditor* Editor() const { return static_cast<TMemoEditor*>(widget()); }
};

// Null tells Qt that this factory does not serve the object, so that it can look elsewhere.
QAccessibleInterface* Factory(const QString&, QObject* Object) {
  if (auto* Editor = dynamic_cast<TMemoEditor*>(Object)) return new TMemoAccessible(Editor);
  return nullptr;
}

}  // namespace

void TMemoEditor::InstallAccessibility() {
  // A local static is initialised once, so any number of editors install the factory a single
  // time.
  static const bool Installed = (QAccessible::installFactory(Factory), true);
  (void)Installed;
}
