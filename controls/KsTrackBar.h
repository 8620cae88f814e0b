#pragma once
// The track bar of the player windows: the channel is painted by the bar
// itself (background, selection, optional evenly spaced ticks and marks at
// keyframe times from a list of at most 200), while the thumb and the bar's
// own tick marks keep their default look. Each part is offered to
// OnCustomDraw first.

#include <array>
#include <cstdint>
#include <functional>

#include <QColor>
#include <QRect>
#include <QWidget>

class QPainter;

namespace orv {

enum TKsTBClrChlSelItem : uint8_t { ktbccsiNrm = 0, ktbccsiSpc1 = 1, ktbccsiSpc2 = 2 };

// The part being drawn.
enum TKsTrackBarItem { ksTbItemTics = 0, ksTbItemChannel = 1, ksTbItemThumb = 2 };

// Item state flags handed to OnCustomDraw.
enum TCustomDrawStateFlag : unsigned { cdsSelected = 0x1, cdsDisabled = 0x4, cdsFocused = 0x10, cdsHot = 0x40 };
using TCustomDrawState = unsigned;

class TKsTrackBar : public QWidget {
 public:
  static constexpr int kMaxKeyTimes = 200;

  explicit TKsTrackBar(QWidget* parent = nullptr);
  ~TKsTrackBar() override;

  // Range, position and selection.
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  int SelStart() const { return selStart_; }
  int SelEnd() const { return selEnd_; }
  void SetMax(int value);
  void SetPosition(int value);
  void SetSelStart(int value);
  void SetSelEnd(int value);
  void SetPageSize(int value) { pageSize_ = value < 1 ? 1 : value; }
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool value);
  // Background colour of the control.
  QColor Color() const;
  void SetColor(const QColor& color);

  int TickOffset() const { return tickOffset_; }
  QColor ColorFocusRect() const { return colorFocusRect_; }
  QColor ColorChlBgFocus() const { return colorChlBgFocus_; }
  QColor ColorChlBgNrm() const { return colorChlBgNrm_; }
  QColor ColorChlSelFocus() const { return colorChlSelFocus_; }
  QColor ColorChlSelNrm() const { return colorChlSelNrm_; }
  QColor ColorChlSelSpc1() const { return colorChlSelSpc1_; }
  QColor ColorChlSelSpc2() const { return colorChlSelSpc2_; }
  TKsTBClrChlSelItem ColorChlSelItem() const { return colorChlSelItem_; }
  bool DrawTick() const { return drawTick_; }
  QColor ColorTick() const { return colorTick_; }
  int TickCount() const { return tickCount_; }

  // Each setter repaints (through RepaintUpdate) only when the value changes.
  void SetTickOffset(int value);
  void SetColorFocusRect(const QColor& value);
  void SetColorChlBgFocus(const QColor& value);
  void SetColorChlBgNrm(const QColor& value);
  void SetColorChlSelFocus(const QColor& value);
  void SetColorChlSelNrm(const QColor& value);
  void SetColorChlSelSpc1(const QColor& value);
  void SetColorChlSelSpc2(const QColor& value);
  void SetColorChlSelItem(TKsTBClrChlSelItem value);
  void SetDrawTick(bool value);
  void SetColorTick(const QColor& value);
  void SetTickCount(int value);

  // A full redraw; while HoldRepaint is set it only records that one is owed.
  void RepaintUpdate();
  void KeyTimeClear() { KeyTimeCount = 0; }
  // Appends a time while fewer than 200 are listed; later ones are ignored.
  void KeyTimeAdd(int ms);
  void KeyTimeSort();
  int KeyTime(int index) const { return keyTimes_[static_cast<size_t>(index)]; }
  // The greatest listed time below ms; -1 when the list is empty or ms lies
  // outside the listed span (the caller then asks the keyframe index).
  int GetPrevKeyTime(int ms) const;
  // The smallest listed time above ms; -1 likewise.
  int GetNextKeyTime(int ms) const;
  void BackupKeyDrawed() { RepaintPending = KeyDrawed; }
  // Repaints when key marks are showing, were showing or can show in the key window.
  void RepaintForKey();

  // The rectangle of each part in the present layout.
  QRect ChannelRect() const;
  QRect ThumbRect() const;
  // The canvas of the paint in progress (for OnCustomDraw handlers); null outside.
  QPainter* Canvas() const { return canvas_; }

  // Called for each part before the bar draws it, with useFixDraw true and
  // useDefDraw false; clearing useFixDraw skips the bar's own drawing, and
  // useDefDraw asks for the default look.
  std::function<void(TKsTrackBar* sender, TKsTrackBarItem item, const QRect& rect, TCustomDrawState state,
                     bool& useFixDraw, bool& useDefDraw)>
      OnCustomDraw;
  // Called when the user moves the thumb (mouse, keys, wheel).
  std::function<void(TKsTrackBar* sender)> OnChange;
  // The bar's own drawing of one part: the channel is painted here, the ticks
  // and the thumb ask for the default look.
  void FixCustomDraw(TKsTrackBarItem item, const QRect& rect, TCustomDrawState state, bool& useDefDraw);

  // Fields the owning windows and the player read and write directly.
  int Tag = 0;
  // Set by the player's hook while the bar jumps to a click, so that the
  // owner seeks to the clicked spot alone, whatever the position before.
  bool JumpingToClick = false;
  // A click beside the thumb puts the thumb on the clicked spot (a drag goes
  // on from there) instead of moving it one page towards the spot.
  bool ClickJumps = false;
  int KeyRangeStart = 0;
  int KeyRangeCenter = 0;
  int KeyRangeEnd = 0;
  bool HoldRepaint = false;
  bool Repainted = false;
  bool KeyDrawed = false;
  bool RepaintPending = false;
  int KeyTimeCount = 0;
  bool ShowKeys = true;
  bool AllKeys = false;
  int ChannelLeft = -1;
  int ThumbWidth = -1;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void DrawItem(QPainter& canvas, TKsTrackBarItem item, const QRect& rect, TCustomDrawState state);
  void PaintChannel(QPainter& canvas, const QRect& r);
  void PaintKeyMarks(QPainter& canvas, const QRect& r, int usableWidth);
  void DrawDefaultThumb(QPainter& canvas, const QRect& rect);
  int PositionFromX(int x) const;
  void UserMove(int position);

  int min_ = 0;
  int max_ = 10;
  int position_ = 0;
  int selStart_ = 0;
  int selEnd_ = 0;
  int pageSize_ = 2;
  bool ctl3D_ = true;
  int tickOffset_ = 4;
  QColor colorFocusRect_;
  QColor colorChlBgFocus_;
  QColor colorChlBgNrm_;
  QColor colorChlSelFocus_;
  QColor colorChlSelNrm_;
  QColor colorChlSelSpc1_;
  QColor colorChlSelSpc2_;
  TKsTBClrChlSelItem colorChlSelItem_ = ktbccsiNrm;
  bool drawTick_ = false;
  QColor colorTick_;
  int tickCount_ = 19;
  std::array<int, kMaxKeyTimes> keyTimes_{};
  QPainter* canvas_ = nullptr;
  bool dragging_ = false;
  int dragOffset_ = 0;
};

// Runs an owner's OnChange work as a move of the user: the bars call OnChange
// only for moves of the user (mouse, keys) or of the player's wheel handler,
// which sets Tag 3 first; a move that arrives with Tag 0 (a key) runs as
// Tag 1, and the Tag the bar had is put back afterwards.
void RunAsUserMove(TKsTrackBar* bar, const std::function<void()>& handler);

}  // namespace orv
