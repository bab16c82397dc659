#pragma once
// Further controls: the splitter.

#include "platform/Controls.h"

// A bar between two aligned controls that the user drags to share the room
// between them. Aligned like the control it resizes (alLeft by default) and
// placed right after it, it resizes that control: with alLeft or alRight its
// width, with alTop or alBottom its height. Neither side gets smaller than
// MinSize; the control aligned to the client takes what is left.
class TSplitter : public TControl {
public:
  explicit TSplitter(TComponent* AOwner);
  ~TSplitter() override;

  int GetMinSize() const noexcept { return FMinSize; }
  void SetMinSize(int Value) noexcept { FMinSize = Value; }

  // The control the splitter resizes: the one of its alignment that it
  // touches on the side it is aligned to; nullptr when none does.
  TControl* ResizedControl() const;

  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void Loaded() override;

  // After a drag moved the splitter.
  TNotifyEvent OnMoved;

private:
  void UpdateCursor();

  int FMinSize = 30;
  TControl* FControl = nullptr;  // the one being resized, during a drag
  TPoint FDown;                  // where the press was, in the splitter
  bool FMoved = false;
};
