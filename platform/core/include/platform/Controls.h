#pragma once
// Controls: visual components placed on a form, with bounds, alignment,
// focus, keyboard and mouse events, and automatic dragging.

#include "platform/Classes.h"

#include <cstdint>

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const noexcept { return Right - Left; }
  int Height() const noexcept { return Bottom - Top; }
  TPoint CenterPoint() const noexcept { return {(Left + Right) / 2, (Top + Bottom) / 2}; }
  bool Contains(TPoint P) const noexcept { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

using TColor = int32_t;  // 0x00BBGGRR, or a system colour below
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);  // the style's button face
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);   // the style's base colour
constexpr TColor clDefault = static_cast<TColor>(0x20000000);  // whatever the style says
constexpr TColor clNone = static_cast<TColor>(0x1FFFFFFF);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clHighlight = static_cast<TColor>(0xFF00000D);
constexpr TColor clHighlightText = static_cast<TColor>(0xFF00000E);
constexpr TColor clBtnText = static_cast<TColor>(0xFF000012);

using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;

// The identifiers colour and cursor properties are stored with ("clBtnFace",
// "crDrag"), for registering such properties: .Idents(ColorIdents()).
const std::vector<std::pair<String, int64_t>>& ColorIdents();
const std::vector<std::pair<String, int64_t>>& CursorIdents();

// Virtual key codes, as OnKeyDown and OnKeyUp report them.
constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B,
                   VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                   VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                   VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_APPS = 0x5D, VK_F2 = 0x71, VK_F3 = 0x72,
                   VK_F10 = 0x79;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;

using TMouseEvent = TEvent<TObject* /*Sender*/, TMouseButton, TShiftState, int /*X*/, int /*Y*/>;
using TMouseMoveEvent = TEvent<TObject* /*Sender*/, TShiftState, int /*X*/, int /*Y*/>;
using TKeyEvent = TEvent<TObject* /*Sender*/, uint16_t& /*Key*/, TShiftState>;
using TKeyPressEvent = TEvent<TObject* /*Sender*/, char32_t& /*Key*/>;
// Source is the control the drag started on. Accept comes in true.
using TDragOverEvent = TEvent<TObject* /*Sender*/, TObject* /*Source*/, int /*X*/, int /*Y*/,
                              TDragState, bool& /*Accept*/>;
using TDragDropEvent = TEvent<TObject* /*Sender*/, TObject* /*Source*/, int /*X*/, int /*Y*/>;
// Target is the control dropped on, or nullptr when the drag was refused or cancelled.
using TEndDragEvent = TEvent<TObject* /*Sender*/, TObject* /*Target*/, int /*X*/, int /*Y*/>;
// MousePos is in client coordinates, {-1, -1} when the keyboard asked.
using TContextPopupEvent = TEvent<TObject* /*Sender*/, TPoint /*MousePos*/, bool& /*Handled*/>;

class TWinControl;
class TCustomForm;

class TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* GetParent() const noexcept { return FParent; }
  virtual void SetParent(TWinControl* AParent);

  // Bounds relative to the parent's client area, in pixels.
  int GetLeft() const;
  void SetLeft(int Value);
  int GetTop() const;
  void SetTop(int Value);
  int GetWidth() const;
  void SetWidth(int Value);
  // The outer height, borders included.
  int GetHeight() const;
  void SetHeight(int Value);
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  // The area inside the borders: what X and Y of mouse and drag events are relative to.
  int GetClientWidth() const;
  void SetClientWidth(int Value);
  int GetClientHeight() const;
  void SetClientHeight(int Value);
  // A point of the client area on the screen.
  TPoint ClientToScreen(TPoint Point) const;

  TAlign GetAlign() const noexcept { return FAlign; }
  void SetAlign(TAlign Value);
  bool GetVisible() const noexcept { return FVisible; }
  void SetVisible(bool Value);
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  TColor GetColor() const noexcept { return FColor; }
  void SetColor(TColor Value);
  bool GetParentColor() const noexcept { return FParentColor; }
  void SetParentColor(bool Value);
  const String& GetFontName() const noexcept { return FFontName; }
  void SetFontName(const String& Value);
  int GetFontHeight() const noexcept { return FFontHeight; }  // negative: character height in pixels
  void SetFontHeight(int Value);
  bool GetParentFont() const noexcept { return FParentFont; }
  void SetParentFont(bool Value);
  bool GetShowHint() const noexcept { return FShowHint; }
  void SetShowHint(bool Value);
  bool GetParentShowHint() const noexcept { return FParentShowHint; }
  void SetParentShowHint(bool Value);
  TCursor GetCursor() const noexcept { return FCursor; }
  void SetCursor(TCursor Value);

  // Automatic dragging: a press of the left button followed by a move past
  // the platform's drag distance starts a drag with this control as Source.
  TDragMode GetDragMode() const noexcept { return FDragMode; }
  void SetDragMode(TDragMode Value);
  TCursor GetDragCursor() const noexcept { return FDragCursor; }
  void SetDragCursor(TCursor Value);
  // Starts a drag now (Immediate) or once the mouse moves past the drag distance.
  void BeginDrag(bool Immediate);
  // Ends the drag under way: a drop at the current point when Drop, else a cancel.
  void EndDrag(bool Drop);
  bool Dragging() const;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;
  TContextPopupEvent OnContextPopup;

  // The stored parent of a control is its parent control: the form reader
  // places a part read inside a container there.
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* Value) override;

  // Dispatch points the layer calls from the toolkit's events; controls
  // override them to add behaviour, and the base versions call the handlers.
  // Mouse events come from the control's widget and its client widget (not
  // from other widgets inside it), at client coordinates. Click follows a
  // left press and release inside the control that started no drag; the
  // second click of a double click gives DblClick instead.
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  // Accept comes in true; the base calls OnDragOver when assigned and
  // refuses every drag when it is not.
  virtual void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept);
  virtual void DragDrop(TObject* Source, int X, int Y);
  // Called on the source before the first DragOver of a drag, at the press point.
  virtual void DoStartDrag(int X, int Y);
  virtual void DoEndDrag(TObject* Target, int X, int Y);
  // The user asked for the control's context menu: with the right mouse
  // button (MousePos where, in client coordinates) or from the keyboard
  // (the menu key or Shift+F10, MousePos {-1, -1}). The base calls
  // OnContextPopup. Handled left false lets the widget show a menu of its
  // own, where it has one (an editor's Cut, Copy and Paste).
  virtual void DoContextPopup(TPoint MousePos, bool& Handled);
  // Asked, for every control on a window, when the user closes the window
  // (before the form's OnClose): false keeps the window open. A control
  // holding input it could not store yet asks the user here rather than
  // letting it go with the window.
  virtual bool CloseQuery() { return true; }

protected:
  void RequestAlign();

private:
  friend class TWinControl;
  // The widget behind the control and the event plumbing's state, for the
  // platform's own units (a private header of the core layer).
  friend struct TControlAccess;
  // Take a value that comes from the parent and hand it on to the children
  // that take theirs from this control; the Parent flags stay as they are.
  void InheritColor(TColor Value);
  void InheritFont(const String& Name, int Height);
  void InheritShowHint(bool Value);
  struct TPrivate;
  std::unique_ptr<TPrivate> P;
  TWinControl* FParent = nullptr;
  TAlign FAlign = alNone;
  bool FVisible = true;
  bool FEnabled = true;
  TColor FColor = clDefault;
  bool FParentColor = true;
  String FFontName;
  int FFontHeight = 0;
  bool FParentFont = true;
  bool FShowHint = false;
  bool FParentShowHint = true;
  TCursor FCursor = crDefault;
  TDragMode FDragMode = dmManual;
  TCursor FDragCursor = crDrag;
};

// A control that can hold other controls and take the input focus.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const { return FControls.at(static_cast<std::size_t>(Index)); }

  bool Focused() const;
  bool CanFocus() const;
  // Raises EInvalidOperation when the control cannot take the focus.
  virtual void SetFocus();

  int GetTabOrder() const;
  void SetTabOrder(int Value);
  bool GetTabStop() const noexcept { return FTabStop; }
  void SetTabStop(bool Value);
  bool GetCtl3D() const noexcept { return FCtl3D; }
  void SetCtl3D(bool Value);
  bool GetParentCtl3D() const noexcept { return FParentCtl3D; }
  void SetParentCtl3D(bool Value);

  // Enter and exit follow the form's active control: they fire when the focus
  // moves from one control of the form to another, not when another window
  // (a dialog, another program) takes it. Widgets inside a control (an
  // in-place editor) count as the control.
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  // Dispatch points, as in TControl. KeyDown may set Key to 0 to swallow it.
  virtual void DoEnter();
  virtual void DoExit();
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char32_t& Key);

  // Lays the aligned children out in the client area: top ones first, in
  // order of their tops, then bottom, left, right, and client last.
  virtual void AlignControls();

  // Lays out the children and, for a form, applies a stored Visible and the
  // tab order once everything is read.
  void Loaded() override;

private:
  friend class TControl;
  friend struct TControlAccess;
  void InheritCtl3D(bool Value);  // as TControl's Inherit functions
  std::vector<TControl*> FControls;
  bool FTabStop = true;
  bool FCtl3D = true;
  bool FParentCtl3D = true;
};
