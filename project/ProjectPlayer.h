#pragma once
// What the clip list and the project ask of the main window's player. The
// player binds itself to this through a small adapter; tests use a fake.
// Times are seconds, as the player keeps them.

#include <QString>

#include <cmath>
#include <cstdint>

namespace orv {

class ProjectPlayer {
 public:
  virtual ~ProjectPlayer() = default;
  // The open file; empty when nothing is open.
  virtual QString FileName() const = 0;
  virtual double Duration() const = 0;
  virtual double SelStart() const = 0;
  virtual double SelEnd() const = 0;
  // Written directly, before UpdateSelectionBar.
  virtual void SetSelEnd(double seconds) = 0;
  // The last known position.
  virtual double LastPosition() const = 0;
  virtual bool SetPosition(double seconds) = 0;
  // The player's after-seek owner notice, when the owner set one.
  virtual void NotifySeeked() = 0;
  virtual void UpdateSelectionBar() = 0;
  virtual void UpdatePositionDisplay() = 0;
  virtual void Close() = 0;
};

// Clip times are whole milliseconds made from the player's seconds.
inline int32_t SecondsToClipMs(double seconds) { return static_cast<int32_t>(seconds * 1000 + 0.4); }

// A clip's end in whole milliseconds from the player's end mark: the
// millisecond the mark falls in, so that a clip ends before the picture
// whose start its end names also where that start is no whole millisecond
// (at 30000/1001 pictures a second, a picture starting at 8.5085 s ends a
// clip at 8508 ms, not 8509, which would take that picture in). Only the
// noise of the seconds' arithmetic is allowed for: the player's times are
// whole 100 ns, and a picture may start one of them before a whole
// millisecond (at 120000/1001 pictures a second, picture 79 starts at
// 658.9917 ms). An end at the file's duration is the duration's
// milliseconds.
inline int32_t EndSecondsToClipMs(double seconds, double duration) {
  if (seconds >= duration) return SecondsToClipMs(duration);
  return static_cast<int32_t>(std::floor(seconds * 1000 + 0.00005));
}

}  // namespace orv
