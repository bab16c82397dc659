// The toolkit's side of our values: colour and cursor identifiers with the
// shapes they stand for, key codes, shift states, colours.

#include "QtGlue_p.h"

#include <QApplication>
#include <QPalette>

// ---------------------------------------------------------------------------
// Identifier tables

const std::vector<std::pair<String, int64_t>>& ColorIdents() {
  // Sets the top byte to 0xFF to mark a system colour and keeps its index in the low bits, so
  // clWindow becomes 0xFF000005. The value passes through TColor before it is widened, so the
  // table holds the same number that a TColor with those bits gives when converted to int64_t.
  auto Sys = [](uint32_t Index) { return static_cast<int64_t>(static_cast<TColor>(0xFF000000u | Index)); };
  // Plain colours are written with red in the lowest byte: clRed is 0x0000FF and clNavy, a dark
  // blue, is 0x800000. ToQColor unpacks them in the same order. The table is built on the first
  // call, and callers share it by reference.
  static const std::vector<std::pair<String, int64_t>> Table = {
      {"clBlack", 0x000000},  {"clMaroon", 0x000080},   {"clGreen", 0x008000},  {"clOlive", 0x008080},
      {"clNavy", 0x800000},   {"clPurple", 0x800080},   {"clTeal", 0x808000},   {"clGray", 0x808080},
      {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},      {"clLime", 0x00FF00},   {"clYellow", 0x00FFFF},
      {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF},  {"clAqua", 0xFFFF00},   {"clWhite", 0xFFFFFF},
      {"clScrollBar", Sys(0x00)}, {"clBackground", Sys(0x01)}, {"clActiveCaption", Sys(0x02)},
      {"clInactiveCaption", Sys(0x03)}, {"clMenu", Sys(0x04)}, {"clWindow", Sys(0x05)},
      {"clWindowFrame", Sys(0x06)}, {"clMenuText", Sys(0x07)}, {"clWindowText", Sys(0x08)},
      {"clCaptionText", Sys(0x09)}, {"clActiveBorder", Sys(0x0A)}, {"clInactiveBorder", Sys(0x0B)},
      {"clAppWorkSpace", Sys(0x0C)}, {"clHighlight", Sys(0x0D)}, {"clHighlightText", Sys(0x0E)},
      {"clBtnFace", Sys(0x0F)}, {"clBtnShadow", Sys(0x10)}, {"clGrayText", Sys(0x11)},
      {"clBtnText", Sys(0x12)}, {"clInactiveCaptionText", Sys(0x13)}, {"clBtnHighlight", Sys(0x14)},
      {"cl3DDkShadow", Sys(0x15)}, {"cl3DLight", Sys(0x16)}, {"clInfoText", Sys(0x17)},
      {"clInfoBk", Sys(0x18)}, {"clNone", clNone}, {"clDefault", clDefault}};
  return Table;
}

namespace {

// One row ties a cursor's name, its number and its Qt shape together, so CursorIdents and both
// shape lookups draw on the same data. Several cursors may share a shape, and then row order
// decides what the reverse lookup finds.
struct TCursorEntry {
  const char* Name;
  TCursor Cursor;
  Qt::CursorShape Shape;
};

// crDefault has no shape of its own: the widget's cursor is unset.
constexpr TCursorEntry CursorTable[] = {
    {"crDefault", 0, Qt::ArrowCursor},          {"crNone", -1, Qt::BlankCursor},
    {"crArrow", -2, Qt::ArrowCursor},           {"crCross", -3, Qt::CrossCursor},
    {"crIBeam", -4, Qt::IBeamCursor},           {"crSizeNESW", -6, Qt::SizeBDiagCursor},
    {"crSizeNS", -7, Qt::SizeVerCursor},        {"crSizeNWSE", -8, Qt::SizeFDiagCursor},
    {"crSizeWE", -9, Qt::SizeHorCursor},        {"crUpArrow", -10, Qt::UpArrowCursor},
    {"crHourGlass", -11, Qt::WaitCursor},       {"crDrag", -12, Qt::DragMoveCursor},
    {"crNoDrop", -13, Qt::ForbiddenCursor},     {"crHSplit", -14, Qt::SplitHCursor},
    {"crVSplit", -15, Qt::SplitVCursor},        {"crMultiDrag", -16, Qt::DragCopyCursor},
    {"crSQLWait", -17, Qt::WaitCursor},         {"crNo", -18, Qt::ForbiddenCursor},
    {"crAppStart", -19, Qt::BusyCursor},        {"crHelp", -20, Qt::WhatsThisCursor},
    {"crHandPoint", -21, Qt::PointingHandCursor}, {"crSizeAll", -22, Qt::SizeAllCursor},
};

}  // namespace

const std::vector<std::pair<String, int64_t>>& CursorIdents() {
  // The lambda runs once, on the first call, and copies the names and numbers out of CursorTable.
  // A cursor added there appears here without a second edit.
  static const std::vector<std::pair<String, int64_t>> Table = [] {
    std::vector<std::pair<String, int64_t>> T;
    for (const auto& E : CursorTable) T.emplace_back(E.Name, E.Cursor);
    return T;
  }();
  return Table;
}

// A number that is not in the table gets the arrow, the same shape crDefault has, so the result
// can't tell the two apart.
Qt::CursorShape PlatformInternal::QtCursorShape(TCursor Cursor) {
  for (const auto& E : CursorTable)
    if (E.Cursor == Cursor) return E.Shape;
  return Qt::ArrowCursor;
}

// The first row with the shape wins: Qt::WaitCursor gives crHourGlass rather than crSQLWait, and
// Qt::ForbiddenCursor gives crNoDrop rather than crNo. A round trip through QtCursorShape can
// therefore change the cursor.
TCursor PlatformInternal::CursorOfQtShape(int Shape) {
  for (const auto& E : CursorTable)
    if (E.Cursor != crDefault && E.Shape == Shape) return E.Cursor;
  return crDefault;
}

// ---------------------------------------------------------------------------
// Keys

namespace {

struct TKeyEntry {
  int QtKey;
  uint16_t VirtualKey;
};

// Holds the keys that don't form a run; letters, digits and function keys are computed instead.
// Where two Qt keys share a virtual key, the row listed first is the one QtKeyOf returns, so
// Key_Tab must stay before Key_Backtab and Key_Return before Key_Enter.
constexpr TKeyEntry KeyTable[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},        {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},   {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},    {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},      {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},          {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, VK_INSERT},  {Qt::Key_Delete, VK_DELETE},  {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},      {Qt::Key_Alt, 0x12},          {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},     {Qt::Key_Print, 0x2C},        {Qt::Key_Meta, 0x5B},
    {Qt::Key_Menu, 0x5D},         {Qt::Key_NumLock, 0x90},      {Qt::Key_ScrollLock, 0x91},
};

}  // namespace

// The three ranges are contiguous on both sides, so an offset from the start of the range is
// enough. Qt::Key_C is two past Qt::Key_A and gives 'C'.
uint16_t PlatformInternal::VirtualKeyOf(int QtKey) {
  if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return static_cast<uint16_t>('A' + (QtKey - Qt::Key_A));
  if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return static_cast<uint16_t>('0' + (QtKey - Qt::Key_0));
  // F1 to F24 map to 0x70 to 0x87; F5, for one, is 0x70 + 4 = 0x74.
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24) return static_cast<uint16_t>(0x70 + (QtKey - Qt::Key_F1));
  for (const auto& E : KeyTable)
    if (E.QtKey == QtKey) return E.VirtualKey;
  return 0;
}

// Mirrors VirtualKeyOf with the same ranges, so a change to one side needs the same change to the
// other. Key pairs that share a code do not survive the round trip: Key_Backtab becomes VK_TAB and
// returns as Key_Tab.
int PlatformInternal::QtKeyOf(uint16_t VirtualKey) {
  if (VirtualKey >= 'A' && VirtualKey <= 'Z') return Qt::Key_A + (VirtualKey - 'A');
  if (VirtualKey >= '0' && VirtualKey <= '9') return Qt::Key_0 + (VirtualKey - '0');
  if (VirtualKey >= 0x70 && VirtualKey <= 0x87) return Qt::Key_F1 + (VirtualKey - 0x70);
  for (const auto& E : KeyTable)
    if (E.VirtualKey == VirtualKey) return E.QtKey;
  return 0;
}

// ---------------------------------------------------------------------------
// Shift states and colours

TShiftState PlatformInternal::ShiftOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
  // Starts empty and adds one flag for each modifier or button that is held, so combinations add
  // up. Modifiers and buttons other than these six leave no trace in the result.
  TShiftState S;
  if (Modifiers & Qt::ShiftModifier) S.Include(ssShift);
  if (Modifiers & Qt::AltModifier) S.Include(ssAlt);
  if (Modifiers & Qt::ControlModifier) S.Include(ssCtrl);
  if (Buttons & Qt::LeftButton) S.Include(ssLeft);
  if (Buttons & Qt::RightButton) S.Include(ssRight);
  if (Buttons & Qt::MiddleButton) S.Include(ssMiddle);
  return S;
}

QColor PlatformInternal::ToQColor(TColor Color) {
  const auto Raw = static_cast<uint32_t>(Color);
  // A top byte of 0xFF marks a system colour, and just the low byte then selects the palette role:
  // 0xFF00000D is the highlight colour.
  if ((Raw & 0xFF000000u) == 0xFF000000u) {
    // The palette is fetched at each call, so a colour converted after a palette change follows
    // the new one. Callers that keep the QColor keep the old shade.
    const QPalette Pal = QApplication::palette();
    switch (Raw & 0xFF) {
      case 0x05: return Pal.color(QPalette::Base);
      case 0x08: return Pal.color(QPalette::WindowText);
      case 0x0D: return Pal.color(QPalette::Highlight);
      case 0x0E: return Pal.color(QPalette::HighlightedText);
      case 0x10: return Pal.color(QPalette::Dark);
      case 0x11: return Pal.color(QPalette::PlaceholderText);
      case 0x12: return Pal.color(QPalette::ButtonText);
      case 0x14: return Pal.color(QPalette::Light);
      case 0x15: return Pal.color(QPalette::Shadow);
      case 0x16: return Pal.color(QPalette::Midlight);
      case 0x17: return Pal.color(QPalette::ToolTipText);
      case 0x18: return Pal.color(QPalette::ToolTipBase);
      // The button face shares its result with the indices that have no case of their own, such as
      // 0x00 for clScrollBar.
      case 0x0F:
      default: return Pal.color(QPalette::Button);
    }
  }
  // Red is the lowest byte and blue the third, the reverse of Qt's packed RGB, so the bytes are
  // passed one by one. 0x00FFFF gives red 255, green 255, blue 0, which is yellow. The top byte is
  // dropped.
  return QColor(Raw & 0xFF, (Raw >> 8) & 0xFF, (Raw >> 16) & 0xFF);
}
