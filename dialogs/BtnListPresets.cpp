/*
 * Reads and writes the hide flags and tint colours of the player-bar buttons, recolours button
 * pictures and computes where the buttons go. The button index ties these parts together: it picks
 * the INI section, the array element, the cached pictures and the place in the layout. Pictures
 * have to be taken into the cache before a tint can be asked for, and each tint starts again from
 * that copy. The layout is plain arithmetic on widths and flags and touches no widget.
 */
#include "dialogs/BtnListPresets.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "foundation/ProfileIni.h"

namespace orv {

namespace {
// Looked up by position, so the order must stay that of BtnListIndex.
const char* const kNames[kBtnListCount] = {
    "BtnHideFile",     "BtnHideClips",     "BtnMediaClose",   "BtnPause",        "BtnPlay",
    "BtnFullScreen",   "BtnHome",          "BtnPrior",        "BtnNext",         "BtnEnd",
    "BtnShowKeyframe", "BtnPrevKey",       "BtnNextKey",      "BtnSelStart",     "BtnGoToSelStart",
    "BtnGoToSelEnd",   "BtnSelEnd",        "BtnPreviewSelection", "BtnAddClip",  "BtnUnlinkClip",
    "BtnCopyClip",     "BtnProduceMda2",   "BtnAudioMute",    "BtnTimeZoomOut2", "BtnTimeZoomFit2",
    "BtnTimeZoomIn2",
};
constexpr int32_t kUnlinkTint = 16229385;  // 0xF7A409
}  // namespace

const char* BtnListControlName(int index) { return index >= 0 && index < kBtnListCount ? kNames[index] : nullptr; }

bool BtnListIsTwoState(int index) {
  return index == BtnShowKeyframe || index == BtnAddClip || index == BtnAudioMute;
}

// Either pointer may be null; an array that is given is overwritten completely.
void SetBtnListDefaults(BtnListInts* hide, BtnListInts* colors) {
  if (hide) hide->fill(0);
  if (colors) {
    colors->fill(0);
    (*colors)[BtnUnlinkClip] = kUnlinkTint;
  }
}

bool SaveBtnListPreset(const QString& path, const BtnListInts& hide, const BtnListInts& colors) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) return false;
  QByteArray text("\xEF\xBB\xBF");
  // The count is written out as text and has to change together with kBtnListCount, because
  // loading reads no more sections than it says.
  text += "[ButtonInfo]\r\nBtnCount=26\r\n\r\n";
  for (int i = 0; i < kBtnListCount; ++i) {
    text += "[Button" + QByteArray::number(i) + "]\r\n";
    text += "Hide=" + QByteArray(hide[static_cast<size_t>(i)] != 0 ? "1" : "0") + "\r\n";
    text += "Color=" + QByteArray::number(colors[static_cast<size_t>(i)]) + "\r\n\r\n";
  }
  // A preset marked read-only is replaced too: its owner's write bit is set
  // first (and set back when the save fails). The text is written beside the
  // old file and renamed over it, so a failure leaves the old preset whole.
  const QFile::Permissions before = info.exists() ? QFile::permissions(path) : QFile::Permissions();
  if (info.exists() && !(before & QFile::WriteOwner)) QFile::setPermissions(path, before | QFile::WriteOwner);
  QSaveFile file(path);
  bool saved = file.open(QIODevice::WriteOnly);
  // A short write counts as a failure: cancelling discards the temporary file, so the target is
  // not replaced.
  if (saved && file.write(text) != text.size()) {
    file.cancelWriting();
    saved = false;
  }
  saved = saved && file.commit();
  if (!saved && info.exists()) QFile::setPermissions(path, before);
  return saved;
}

int32_t ParsePresetInt(const QString& text) {
  const QString t = text.trimmed();
  bool ok = false;
  qlonglong v = 0;
  if (t.startsWith(QLatin1Char('$'))) v = t.mid(1).toLongLong(&ok, 16);
  else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) v = t.mid(2).toLongLong(&ok, 16);
  else v = t.toLongLong(&ok, 10);
  // The range covers signed and unsigned 32-bit notation, and the cast keeps the bits:
  // "$FFFFFFFF", "4294967295" and "-1" all give -1. Anything outside it gives 0.
  if (!ok || v < INT32_MIN || v > UINT32_MAX) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

bool LoadBtnListPreset(const QString& path, BtnListInts* hide, BtnListInts* colors) {
  // Values are collected in local arrays, so a file that cannot be loaded leaves the caller's
  // arrays untouched.
  BtnListInts h, c;
  SetBtnListDefaults(&h, &c);
  if (!path.isEmpty()) {
    const auto ini = ProfileIniFile::Load(path);
    if (!ini) return false;
    // A larger count is cut to the array size; a missing, zero or negative one runs no loop and
    // leaves the defaults.
    const int count = std::min(ParsePresetInt(ini->ReadString("ButtonInfo", "BtnCount", "0")), kBtnListCount);
    for (int i = 0; i < count; ++i) {
      const QString section = QStringLiteral("Button%1").arg(i);
      h[static_cast<size_t>(i)] = ParsePresetInt(ini->ReadString(section, "Hide", "0")) != 0 ? 1 : 0;
      c[static_cast<size_t>(i)] = ParsePresetInt(ini->ReadString(section, "Color", "0"));
    }
  }
  if (hide) *hide = h;
  if (colors) *colors = c;
  return true;
}

// Moves each channel toward the target by an amount that depends on the pixel's mean brightness f,
// so black stays black and white stays almost white, while mid tones take the colour. Grey 128
// with the target 9, 164, 247 gives 69, 146, 187: red falls by 119 * 128 >> 8 = 59, green rises by
// 36 * 128 >> 8 = 18.
QRgb TintPixel(QRgb pixel, uint32_t color) {
  if (color == 0) return pixel;
  const int ch[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
  const int target[3] = {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                         static_cast<int>((color >> 16) & 0xFF)};
  const int f = (ch[0] + ch[1] + ch[2]) / 3;
  int out[3];
  for (int i = 0; i < 3; ++i) {
    const int v = ch[i], t = target[i];
    out[i] = v < t ? v + ((f * (t - v)) >> 8) : v - (((v - t) * (256 - f)) >> 8);
  }
  return qRgba(out[0], out[1], out[2], qAlpha(pixel));
}

QImage TintImage(const QImage& source, uint32_t color) {
  if (source.isNull() || color == 0) return source.copy();
  // Straight (not premultiplied) alpha, so colour channels are tinted as seen.
  QImage img = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) line[x] = TintPixel(line[x], color);
  }
  return img;
}

void BtnListPictureCache::Build(const std::function<QImage(int, int)>& picture) {
  if (built_) return;
  built_ = true;
  for (int i = 0; i < kBtnListCount; ++i) BuildButton(i, picture);
}

// A button is marked as taken even when its pictures are null, so it is not asked for again until
// Clear. The deep copies keep the cache independent of later changes to the source pictures.
void BtnListPictureCache::BuildButton(int index, const std::function<QImage(int, int)>& picture) {
  if (index < 0 || index >= kBtnListCount || taken_[static_cast<size_t>(index)]) return;
  taken_[static_cast<size_t>(index)] = true;
  for (int s = 0; s < 3; ++s)
    pictures_[static_cast<size_t>(index)][static_cast<size_t>(s)] = picture(index, s).copy();
}

void BtnListPictureCache::Clear() {
  for (auto& row : pictures_)
    for (QImage& img : row) img = QImage();
  taken_.fill(false);
  built_ = false;
}

bool BtnListPictureCache::Tint(int index, int state, uint32_t color, QImage* target) const {
  if (index < 0 || index >= kBtnListCount || state < 0 || state > 2 || !target) return false;
  const QImage& src = pictures_[static_cast<size_t>(index)][static_cast<size_t>(state)];
  if (src.isNull()) return false;
  *target = TintImage(src, color);
  return true;
}

// S is the width of all visible buttons, Z that of the zoom buttons and M that of the mute button.
// When the bar has less than 50 pixels to spare, the zoom buttons go first, then mute. With all
// widths 20, S is 520, so a bar of 500 loses both and S becomes 440.
PlayerBarLayout LayoutPlayerBarButtons(const BtnListInts& hide, const std::array<int, kBtnListCount>& widths,
                                       int W) {
  PlayerBarLayout out;
  auto& vis = out.visible;
  auto& left = out.left;
  auto w = [&](int i) { return widths[static_cast<size_t>(i)]; };
  auto v = [&](int i) -> bool& { return vis[static_cast<size_t>(i)]; };
  int S = 0, Z = 0;
  for (int i = 0; i < kBtnListCount; ++i) {
    v(i) = hide[static_cast<size_t>(i)] == 0;
    if (v(i)) S += w(i);
  }
  for (int i = BtnTimeZoomOut2; i <= BtnTimeZoomIn2; ++i)
    if (v(i)) Z += w(i);
  const int M = v(BtnAudioMute) ? w(BtnAudioMute) : 0;
  if (W < S + 50) {
    for (int i = BtnTimeZoomOut2; i <= BtnTimeZoomIn2; ++i) v(i) = false;
    S -= Z;
    if (W < S + 50) {
      v(BtnAudioMute) = false;
      S -= M;
    }
  }
  int V = 5;
  if (v(BtnHideFile)) {
    left[BtnHideFile] = 5;
    V = 5 + w(BtnHideFile);
  }
  if (v(BtnHideClips)) {
    left[BtnHideClips] = V;
    V += w(BtnHideClips);
  }
  V += 5;
  // The middle row is centred in the width left over and shifted 30 to the left, but never starts
  // before V, the end of the left-hand buttons. With all widths 20 and W = 800: V = 50, (800 -
  // 470) / 2 - 30 = 135.
  const int X = std::max((W - (S - V)) / 2 - 30, V);
  static const std::initializer_list<int> groups[4] = {
      {BtnMediaClose, BtnPause, BtnPlay, BtnFullScreen, BtnHome, BtnPrior, BtnNext, BtnEnd, BtnShowKeyframe},
      {BtnPrevKey, BtnNextKey, BtnSelStart, BtnGoToSelStart, BtnGoToSelEnd, BtnSelEnd},
      {BtnPreviewSelection},
      {BtnAddClip, BtnUnlinkClip, BtnCopyClip}};
  auto placeRow = [&] {
    int x = X;
    bool first = true;
    for (const auto& g : groups) {
      // The gap is added even after a group with no visible button.
      if (!first) x += 5;
      first = false;
      for (int i : g)
        if (v(i)) {
          left[static_cast<size_t>(i)] = x;
          x += w(i);
        }
    }
    if (v(BtnProduceMda2)) left[BtnProduceMda2] = x + 5;
  };
  placeRow();
  int E = -1;
  // Takes the right edge of the first visible button in this list, which runs from right to left;
  // E stays -1 when none shows, and then nothing is dropped.
  for (int i : {BtnProduceMda2, BtnAddClip, BtnSelEnd, BtnNextKey})
    if (v(i)) {
      E = left[static_cast<size_t>(i)] + w(i);
      break;
    }
  if (E >= 0 && E >= W - 5) {
    int A = E;
    // Buttons are given up in this order until the estimated edge A fits. Only a button lying left
    // of that edge pulls it in. With widths 20 and W = 450, E is 470: hiding BtnCopyClip gives
    // 450, hiding BtnShowKeyframe gives 430, below 445, and the loop ends.
    for (int i : {BtnCopyClip, BtnShowKeyframe, BtnEnd, BtnHome, BtnPause, BtnPlay, BtnFullScreen, BtnPrior, BtnNext,
                  BtnGoToSelStart, BtnGoToSelEnd, BtnPreviewSelection}) {
      if (!v(i)) continue;
      v(i) = false;
      if (left[static_cast<size_t>(i)] + w(i) <= A) A -= w(i);
      if (A < W - 5) break;
    }
    // The row is placed again from the same X to close the holes; hidden buttons keep their old
    // left value, which has no meaning.
    if (A != E) placeRow();
  }
  // The right-hand buttons are packed from the right edge inward, so a hidden one leaves no hole.
  int right = W - 10;
  for (int i : {BtnTimeZoomIn2, BtnTimeZoomFit2, BtnTimeZoomOut2, BtnAudioMute})
    if (v(i)) {
      right -= w(i);
      left[static_cast<size_t>(i)] = right;
    }
  return out;
}

}  // namespace orv
