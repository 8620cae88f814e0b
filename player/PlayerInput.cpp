// The player's keys.

#include "player/PlayerControlMath.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

// Turns keys into seek, step and play commands, returning false for a key it used and true for one
// it leaves to the caller. Home, End, paging and arrow keys work whatever modifiers are held; Ctrl
// makes Left and Right move a second instead of a frame. Single frames forward go to
// OnKeyNextFrame when it is set. Other keys toggle play and pause, unless Ctrl, Shift or Alt is
// held.
bool SDXMediaPlayClass::HandlePlayerKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  switch (qtKey) {
    case Qt::Key_Home:
      GoToStart();
      return false;
    case Qt::Key_End:
      GoToEnd();
      return false;
    case Qt::Key_PageDown:
      StepBack(kStepSecond, true);
      return false;
    case Qt::Key_PageUp:
      StepForward(kStepSecond, true);
      return false;
    case Qt::Key_Left:
      StepBack(ctrl ? kStepSecond : kStepFrame, true);
      return false;
    case Qt::Key_Down:
      StepBack(kStepFrame, true);
      return false;
    case Qt::Key_Right:
      if (ctrl) {
        StepForward(kStepSecond, true);
      } else if (OnKeyNextFrame) {
        OnKeyNextFrame(this);
      } else {
        StepForward(kStepFrame, true);
      }
      return false;
    case Qt::Key_Up:
      if (OnKeyNextFrame) {
        OnKeyNextFrame(this);
      } else {
        StepForward(kStepFrame, true);
      }
      return false;
    default:
      break;
  }
  if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) return true;
  if (IsPlaying()) {
    Pause(false);
  } else {
    Play();
  }
  return false;
}

}  // namespace orv
