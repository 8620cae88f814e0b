#pragma once
// Button-list presets: which of the 26 player-bar buttons are hidden and how
// each is tinted, stored in small UTF-8 INI files ("*.orveblpreset"), the
// tinting of the button pictures and the layout of the player bar.

#include <array>
#include <cstdint>
#include <functional>

#include <QImage>
#include <QString>

namespace orv {

inline constexpr int kBtnListCount = 26;
inline constexpr const char* kBtnListPresetExt = "orveblpreset";

enum BtnListIndex : int {
  BtnHideFile, BtnHideClips, BtnMediaClose, BtnPause, BtnPlay, BtnFullScreen, BtnHome, BtnPrior, BtnNext, BtnEnd,
  BtnShowKeyframe, BtnPrevKey, BtnNextKey, BtnSelStart, BtnGoToSelStart, BtnGoToSelEnd, BtnSelEnd,
  BtnPreviewSelection, BtnAddClip, BtnUnlinkClip, BtnCopyClip, BtnProduceMda2, BtnAudioMute, BtnTimeZoomOut2,
  BtnTimeZoomFit2, BtnTimeZoomIn2,
};

// Control names by list index.
const char* BtnListControlName(int index);
// Buttons 10, 18 and 22 have two states (their own picture set).
bool BtnListIsTwoState(int index);

using BtnListInts = std::array<int32_t, kBtnListCount>;

// The default layout into whichever array is given: all shown, no tint but
// the light blue of the unlink button.
void SetBtnListDefaults(BtnListInts* hide, BtnListInts* colors);

// Writes the preset through a temporary sibling that replaces the file only
// when complete, so a failure keeps the old preset. A read-only preset file is
// left alone and answers false, as do an empty path and any write failure.
bool SaveBtnListPreset(const QString& path, const BtnListInts& hide, const BtnListInts& colors);

// The default layout, then the file's values over it (missing file, keys or
// sections keep defaults; numbers decimal or hexadecimal with "$" or "0x").
// The empty path is the built-in default.
bool LoadBtnListPreset(const QString& path, BtnListInts* hide, BtnListInts* colors);

// Integer of a preset value: decimal, "$hex" or "0xhex"; unparsable gives 0.
int32_t ParsePresetInt(const QString& text);

// One pixel channel set tinted toward `color` (0x00BBGGRR); 0 leaves it.
QRgb TintPixel(QRgb pixel, uint32_t color);
// A tinted copy of the picture, any pixel format, alpha kept.
QImage TintImage(const QImage& source, uint32_t color);

// Copies of the buttons' default pictures taken once, so tints are always
// computed from the untinted source and never accumulate.
class BtnListPictureCache {
 public:
  // Takes the pictures on the first call only; `picture` answers a button's
  // default picture of a state (0 to 2), a null image where it has none.
  void Build(const std::function<QImage(int index, int state)>& picture);
  // Takes the pictures of one button on the first call for it only (Build
  // takes the others later and keeps these).
  void BuildButton(int index, const std::function<QImage(int index, int state)>& picture);
  bool Taken(int index) const {
    return index >= 0 && index < kBtnListCount && taken_[static_cast<size_t>(index)];
  }
  void Clear();
  // The tinted copy of the cached source into *target; false for an index or
  // state out of range, a missing target or no cached source.
  bool Tint(int index, int state, uint32_t color, QImage* target) const;

 private:
  std::array<std::array<QImage, 3>, kBtnListCount> pictures_;
  std::array<bool, kBtnListCount> taken_{};
  bool built_ = false;
};

// Player-bar layout: which buttons show and where, from their widths, the
// hide flags and the bar's width.
struct PlayerBarLayout {
  std::array<bool, kBtnListCount> visible{};
  std::array<int, kBtnListCount> left{};
};
PlayerBarLayout LayoutPlayerBarButtons(const BtnListInts& hide, const std::array<int, kBtnListCount>& widths,
                                       int barWidth);

}  // namespace orv
