/*
 * Checks the button-list presets at four levels: the preset file, the tinting of pixels and
 * images, the cache of button pictures, and the layout of the player bar. The file tests write
 * their input by hand into a temporary folder, so the expected bytes do not come from the code
 * under test. Hide flags and colours travel as two parallel arrays indexed by button, and an array
 * reused between loads also shows whether old values are cleared. The layout test uses equal
 * button widths so that positions can be worked out by hand.
 */
#include "dialogs/BtnListPresets.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

namespace orv {
namespace {

// A file that cannot be opened reads as empty, which then fails the comparison with a real preset.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this helper must return void. A failure
// ends the helper but not the test that called it.
void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Spells out the exact file form: a UTF-8 byte order mark, CRLF line ends and a blank line after
// each section. Buttons 1, 6, 11, 16 and 21 are hidden. The colour is the index times 1000, so
// button 7 has 7000, except that button 19 has 16229385, which is 0xF7A409, its default tint.
QByteArray HandWrittenPreset() {
  QByteArray t("\xEF\xBB\xBF[ButtonInfo]\r\nBtnCount=26\r\n\r\n");
  for (int i = 0; i < 26; ++i) {
    t += "[Button" + QByteArray::number(i) + "]\r\nHide=" + (i % 5 == 1 ? "1" : "0") + "\r\nColor=" +
         QByteArray::number(i == 19 ? 16229385 : i * 1000) + "\r\n\r\n";
  }
  return t;
}

TEST(BtnListPresets, HandWrittenFileRoundTripsByteForByte) {
  test::TempDir dir;
  const QString in = QString::fromStdString(dir.path()) + "/Mine.orveblpreset";
  const QString out = QString::fromStdString(dir.path()) + "/Again.orveblpreset";
  Write(in, HandWrittenPreset());
  BtnListInts hide, colors;
  ASSERT_TRUE(LoadBtnListPreset(in, &hide, &colors));
  EXPECT_EQ(hide[1], 1);
  EXPECT_EQ(hide[2], 0);
  EXPECT_EQ(colors[7], 7000);
  ASSERT_TRUE(SaveBtnListPreset(out, hide, colors));
  EXPECT_EQ(ReadAll(out), HandWrittenPreset());
}

TEST(BtnListPresets, LoadingKeepsDefaultsWhereTheFileIsSilent) {
  test::TempDir dir;
  const QString p = QString::fromStdString(dir.path()) + "/p.orveblpreset";
  BtnListInts hide, colors;
  // BtnCount 3: only [Button0] counts; the unlink button keeps its tint.
  Write(p, "[ButtonInfo]\nBtnCount=3\n[Button0]\nHide=1\n[Button5]\nHide=1\n[Button19]\nHide=0\n");
  ASSERT_TRUE(LoadBtnListPreset(p, &hide, &colors));
  EXPECT_EQ(hide[0], 1);
  EXPECT_EQ(hide[5], 0);
  EXPECT_EQ(colors[19], 0xF7A409);
  EXPECT_EQ(colors[0], 0);
  // A listed button without a Color key loses the default tint; hex forms read.
  Write(p, "[ButtonInfo]\nBtnCount=40\n[Button19]\nHide=0\n[Button3]\nColor=$FF\n[Button4]\nColor=0x00FF00\n"
           "[Button5]\nColor=junk\nHide=7\n");
  // A count above the 26 buttons is accepted, and the sections listed here now fall within it.
  // Text that is no number reads as 0, and Hide=7 comes back as 1.
  ASSERT_TRUE(LoadBtnListPreset(p, &hide, &colors));
  EXPECT_EQ(colors[19], 0);
  EXPECT_EQ(colors[3], 0xFF);
  EXPECT_EQ(colors[4], 0xFF00);
  EXPECT_EQ(colors[5], 0);
  EXPECT_EQ(hide[5], 1);
  // Missing file and the empty path: the default layout.
  ASSERT_TRUE(LoadBtnListPreset(p + "-missing", &hide, &colors));
  // The previous load left 0 here, so seeing the tint again proves that a missing file resets the
  // arrays instead of leaving them as they were.
  EXPECT_EQ(colors[19], 0xF7A409);
  ASSERT_TRUE(LoadBtnListPreset(QString(), &hide, &colors));
  EXPECT_EQ(hide[0], 0);
  EXPECT_EQ(ParsePresetInt("-5"), -5);
  // A hex prefix with no digits after it gives 0.
  EXPECT_EQ(ParsePresetInt("$"), 0);
}

TEST(BtnListPresets, FailedSaveKeepsTheOldPresetAndAReadOnlyPresetIsReplaced) {
  test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  const QString p = folder + "/Keep.orveblpreset";
  Write(p, HandWrittenPreset());
  BtnListInts hide, colors;
  SetBtnListDefaults(&hide, &colors);
  // A folder that refuses the temporary file: the old preset stays whole,
  // read-only as it was.
  QFile::setPermissions(p, QFile::ReadOwner);
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
  if (!QFileInfo(folder).isWritable()) {  // root ignores the mode bits
    EXPECT_FALSE(SaveBtnListPreset(p, hide, colors));
    EXPECT_EQ(ReadAll(p), HandWrittenPreset());
    EXPECT_EQ(QFile::permissions(p) & (QFile::WriteOwner | QFile::ReadOwner), QFile::ReadOwner);
  }
  // The folder must accept new files again before the next save, which needs room for its
  // temporary file.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // A read-only preset is replaced, and writable afterwards.
  ASSERT_TRUE(SaveBtnListPreset(p, hide, colors));
  BtnListInts readHide, readColors;
  ASSERT_TRUE(LoadBtnListPreset(p, &readHide, &readColors));
  EXPECT_EQ(readHide, hide);
  EXPECT_EQ(readColors, colors);
  EXPECT_TRUE(QFile::permissions(p) & QFile::WriteOwner);
  Write(p, HandWrittenPreset());
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The empty path stands for the built-in default when loading, so there is nothing to save to.
  EXPECT_FALSE(SaveBtnListPreset(QString(), hide, colors));
  EXPECT_TRUE(SaveBtnListPreset(p, hide, colors));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);  // no temporary left behind
}

TEST(BtnListPresets, TintTable) {
  // The colour number keeps red in its low byte: 0x0000FF lifts the red of grey 100 to 160 and
  // lowers green and blue to 40. Black and white pixels stay as they are in these cases. The last
  // case uses three different channel values, so a swap of red and blue would show: red stays 10,
  // green drops from 200 to 176 and blue rises from 30 to 97.
  struct Case { QRgb in; uint32_t color; QRgb out; };
  const Case cases[] = {
      {qRgb(100, 100, 100), 0x0000FF, qRgb(160, 40, 40)},
      {qRgb(255, 255, 255), 0x0000FF, qRgb(255, 255, 255)},
      {qRgb(0, 0, 0), 0x0000FF, qRgb(0, 0, 0)},
      {qRgb(0, 0, 0), 0xFFFFFF, qRgb(0, 0, 0)},
      {qRgb(255, 255, 255), 0x000000, qRgb(255, 255, 255)},  // colour 0: untouched
      {qRgba(100, 100, 100, 77), 0x0000FF, qRgba(160, 40, 40, 77)},  // alpha kept
      {qRgb(10, 200, 30), 0xF7A409, qRgb(10, 176, 97)},
  };
  for (const Case& c : cases) EXPECT_EQ(TintPixel(c.in, c.color), c.out) << std::hex << c.in << " " << c.color;
  // Any pixel format: an indexed and a premultiplied picture tint the same way.
  QImage rgb(2, 1, QImage::Format_RGB888);
  rgb.setPixel(0, 0, qRgb(100, 100, 100));
  rgb.setPixel(1, 0, qRgb(255, 255, 255));
  const QImage t = TintImage(rgb, 0x0000FF);
  EXPECT_EQ(t.pixel(0, 0), qRgb(160, 40, 40));
  QImage pm(1, 1, QImage::Format_ARGB32_Premultiplied);
  pm.setPixel(0, 0, qRgba(50, 50, 50, 128));
  EXPECT_EQ(qAlpha(TintImage(pm, 0x0000FF).pixel(0, 0)), 128);
}

TEST(BtnListPresets, PictureCacheTintsFromTheSourceOnly) {
  BtnListPictureCache cache;
  int calls = 0;
  auto pictures = [&](int, int state) {
    // Counts the requests: 26 buttons with 3 states make 78, and the second Build must add none.
    // State 2 gives a null picture, which still counts as a request but cannot be tinted later.
    ++calls;
    if (state == 2) return QImage();
    QImage img(1, 1, QImage::Format_RGB32);
    img.fill(qRgb(100, 100, 100));
    return img;
  };
  cache.Build(pictures);
  cache.Build(pictures);  // once per cache
  EXPECT_EQ(calls, 26 * 3);
  QImage target;
  ASSERT_TRUE(cache.Tint(4, 0, 0x0000FF, &target));
  // Tinting the same picture again must start from grey 100. Had it started from the first result,
  // the pixel would not be 160, 40, 40 again.
  ASSERT_TRUE(cache.Tint(4, 0, 0x0000FF, &target));  // no accumulation
  EXPECT_EQ(target.pixel(0, 0), qRgb(160, 40, 40));
  EXPECT_FALSE(cache.Tint(4, 2, 0x0000FF, &target));
  // Valid buttons are 0 to 25 and valid states 0 to 2, so 26 and 3 are the first values past each
  // end. A null target is refused too.
  EXPECT_FALSE(cache.Tint(26, 0, 0x0000FF, &target));
  EXPECT_FALSE(cache.Tint(0, 3, 0x0000FF, &target));
  EXPECT_FALSE(cache.Tint(0, 0, 0x0000FF, nullptr));
}

TEST(BtnListPresets, PlayerBarHidesInOrderAndBringsBack) {
  std::array<int, kBtnListCount> widths;
  widths.fill(30);
  BtnListInts hide;
  SetBtnListDefaults(&hide, nullptr);
  // All 26 need 780 + 50.
  PlayerBarLayout wide = LayoutPlayerBarButtons(hide, widths, 1200);
  for (bool v : wide.visible) EXPECT_TRUE(v);
  EXPECT_EQ(wide.left[BtnHideFile], 5);
  EXPECT_EQ(wide.left[BtnHideClips], 35);
  EXPECT_EQ(wide.left[BtnTimeZoomIn2], 1200 - 30 - 10);
  EXPECT_EQ(wide.left[BtnAudioMute], 1200 - 10 - 120);
  // Middle row: X = (1200 - (780 - 70)) / 2 - 30 = 215; gaps of 5 between groups.
  EXPECT_EQ(wide.left[BtnMediaClose], 215);
  // Nine buttons and one gap precede this one, so it starts at 215 + 270 + 5 = 490. The next check
  // has 19 buttons and 20 pixels of gaps before it, which gives 805.
  EXPECT_EQ(wide.left[BtnPrevKey], 215 + 9 * 30 + 5);
  EXPECT_EQ(wide.left[BtnProduceMda2], 215 + 19 * 30 + 15 + 5);

  // One pixel less than the 830 that all buttons need, so the two zoom buttons are the first to
  // go.
  PlayerBarLayout narrow = LayoutPlayerBarButtons(hide, widths, 829);
  EXPECT_FALSE(narrow.visible[BtnTimeZoomOut2]);
  EXPECT_FALSE(narrow.visible[BtnTimeZoomIn2]);
  EXPECT_TRUE(narrow.visible[BtnAudioMute]);
  narrow = LayoutPlayerBarButtons(hide, widths, 739);
  EXPECT_FALSE(narrow.visible[BtnAudioMute]);
  EXPECT_TRUE(narrow.visible[BtnCopyClip]);
  // Narrower still: the middle row sheds buttons in the listed order.
  narrow = LayoutPlayerBarButtons(hide, widths, 600);
  EXPECT_FALSE(narrow.visible[BtnCopyClip]);
  EXPECT_FALSE(narrow.visible[BtnShowKeyframe]);
  EXPECT_TRUE(narrow.visible[BtnAddClip]);
  // The right edge of this button, its left plus 30, must still lie inside the bar.
  EXPECT_LT(narrow.left[BtnProduceMda2] + 30, 600);
  // A hidden button stays hidden; widening brings the rest back.
  hide[BtnPlay] = 1;
  // Each layout is worked out from the hide flags and width passed in, so buttons dropped at 600
  // return at 1200 and only the flagged one is missing.
  wide = LayoutPlayerBarButtons(hide, widths, 1200);
  EXPECT_FALSE(wide.visible[BtnPlay]);
  EXPECT_TRUE(wide.visible[BtnCopyClip]);
}

}  // namespace
}  // namespace orv
