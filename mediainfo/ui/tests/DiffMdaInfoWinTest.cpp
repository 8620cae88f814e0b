/*
 * Checks the differences dialog from its empty state to the table of two generated clips. The
 * tests set caption, message or placement first, then call FillRows, which builds the three label
 * columns and fixes size and position, and only then read geometry, colours and the choice flags.
 * Cells and Tinted turn the column panels into rows that can be compared by index. For the last
 * test ffprobe supplies the stream values, FillRecord stores them in records, and RowsFor makes
 * the table rows from a pair of streams.
 */
#include "mediainfo/ui/DiffMdaInfoWin.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "foundation/Placement.h"
#include "testsupport/ui/UiTestApp.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ShippedEnglish.h"

namespace orv {
namespace {

// Every test reads the shipped English language file.
class DiffWin : public ::testing::Test {
 protected:
  // A failed assertion in here keeps the test body from running, so no test goes on to compare
  // captions when the language texts did not load.
  void SetUp() override {
    test::EnsureUiApp();
    SetAppDirForTesting(QString::fromStdString(orv::test::SourceDir()));
    test::OpenShippedEnglish();
    ASSERT_EQ(GetLangText(QStringLiteral("Base"), QStringLiteral("OK")), QStringLiteral("OK"));
  }
  void TearDown() override {
    FreeLanguage();
    SetAppDirForTesting({});
  }
};

// The cells of one column, top to bottom.
QList<QLabel*> Cells(QWidget* column) {
  // Only direct children count as cells, so a label nested deeper in the column would not shift
  // the row numbers.
  QList<QLabel*> cells = column->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  // findChildren answers in child order, which need not be the order on screen. Sorting by y makes
  // index i the i-th row in all three columns.
  std::sort(cells.begin(), cells.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
  return cells;
}

// The palette colour alone proves nothing, since a label paints its Window colour only with
// autoFillBackground on. rgb() answers a value with full alpha, so kDifferentRowColour has to
// carry full alpha too.
bool Tinted(const QLabel* cell) {
  return cell->autoFillBackground() &&
         cell->palette().color(QPalette::Window).rgb() == TDiffMdaInfoWin::kDifferentRowColour;
}

TEST_F(DiffWin, StartsEmptyWithLanguageCaptions) {
  TDiffMdaInfoWin win(nullptr);
  EXPECT_TRUE(win.windowTitle().isEmpty());
  EXPECT_TRUE(win.Msg->text().isEmpty());
  EXPECT_EQ(win.BtnNewProject->text(), QStringLiteral("New Project (&N)"));
  EXPECT_EQ(win.BtnOk->text(), QStringLiteral("OK"));
  EXPECT_TRUE(win.BtnOk->isDefault());
  EXPECT_FALSE(win.BtnIgnore->isEnabled());
  // isHidden is asked instead of isVisible because the dialog was not shown yet: isVisible would
  // be false for every button, while isHidden is true only for a widget hidden on its own.
  EXPECT_TRUE(win.BtnIgnore->isHidden());
  EXPECT_EQ(win.Placement, nullptr);
  EXPECT_EQ(win.NewProjectChosen, 0);
  EXPECT_EQ(win.IgnoreChosen, 0);
  EXPECT_EQ(win.size(), QSize(399, 231));
}

TEST_F(DiffWin, RowsSuffixesAndTint) {
  TDiffMdaInfoWin win(nullptr);
  // The third list has five entries and the other three have six, so "Extra row" with its flag "0"
  // must not appear. Row 2 is the only one of the remaining five whose flag is exactly "0".
  win.FillRows({"", "File Name", "Video Size", "Odd flag", "Empty flag", "Extra row"},
               {"Clips", "a.mp4", "160 x 120", "x", "y", "z"},
               {"Open", "b.mp4", "176 x 144", "x", "y"},
               {"1", "1", "0", "00", "", "0"});
  const auto names = Cells(win.PanMainName), bases = Cells(win.PanMainSrc), news = Cells(win.PanMainDest);
  ASSERT_EQ(names.size(), 5);  // the shortest list decides
  ASSERT_EQ(bases.size(), 5);
  ASSERT_EQ(news.size(), 5);
  EXPECT_EQ(names[0]->text(), QString());  // header row: no " = "
  EXPECT_EQ(bases[0]->text(), QStringLiteral("Clips  :  "));
  EXPECT_EQ(news[0]->text(), QStringLiteral("Open"));
  EXPECT_EQ(names[2]->text(), QStringLiteral("Video Size = "));
  EXPECT_EQ(bases[2]->text(), QStringLiteral("160 x 120  :  "));
  EXPECT_EQ(news[2]->text(), QStringLiteral("176 x 144"));
  EXPECT_TRUE(names[2]->alignment() & Qt::AlignRight);
  EXPECT_TRUE(bases[2]->alignment() & Qt::AlignRight);
  EXPECT_TRUE(news[2]->alignment() & Qt::AlignLeft);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Tinted(bases[i]), i == 2) << i;  // only the flag "0" tints, not "00" or ""
    EXPECT_EQ(Tinted(news[i]), i == 2) << i;
    EXPECT_FALSE(Tinted(names[i])) << i;
  }
  // Rows follow each other one pixel apart, and the table holds them all.
  const int rowHeight = QFontMetrics(win.font()).height() + 8;
  for (int i = 0; i < 5; ++i) {
    // With a font 16 pixels high a row is 24 high, so the rows start at 1, 26, 51, 76 and 101. The
    // panel is then 126 high, which leaves one pixel below the last row.
    EXPECT_EQ(news[i]->y(), 1 + i * (rowHeight + 1));
    EXPECT_EQ(news[i]->height(), rowHeight);
  }
  EXPECT_EQ(win.PanMainBg->height(), 1 + 5 * (rowHeight + 1));
  // The 51 pixels are what the dialog adds to the heights of the two panels, whatever the number
  // of rows.
  EXPECT_EQ(win.height(), win.PanMsg->height() + win.PanMainBg->height() + 51);
}

TEST_F(DiffWin, LongValueWidensTheDialogAndButtonsStayCentred) {
  TDiffMdaInfoWin shortWin(nullptr);
  shortWin.FillRows({"File"}, {"a.mp4"}, {"b.mp4"}, {"1"});
  TDiffMdaInfoWin longWin(nullptr);
  const QString longName = QStringLiteral("a very long file name of a clip recorded on a long holiday trip.mp4");
  longWin.FillRows({"File"}, {longName}, {"b.mp4"}, {"1"});
  const QFontMetrics metrics(longWin.font());
  // The separator belongs to the cell text, so the column must have room for the name and the
  // separator together, plus at least 10 pixels.
  EXPECT_GE(longWin.PanMainSrc->width(), metrics.horizontalAdvance(longName + QStringLiteral("  :  ")) + 10);
  EXPECT_GT(longWin.width(), shortWin.width());
  EXPECT_EQ(longWin.PanMainDest->x(), longWin.PanMainSrc->x() + longWin.PanMainSrc->width());
  for (const TDiffMdaInfoWin* win : {&shortWin, &longWin}) {
    // With two buttons of 120 pixels the pair takes 255 including the gap of 15. In a dialog 399
    // wide the left button then starts at (399 - 255) / 2 = 72 and the right one at 207, and the
    // dialog may not be narrower than 305.
    const int pair = win->BtnNewProject->width() + win->BtnOk->width() + 15;
    EXPECT_EQ(win->BtnNewProject->x(), (win->width() - pair) / 2);
    EXPECT_EQ(win->BtnOk->x(), win->BtnNewProject->x() + win->BtnNewProject->width() + 15);
    EXPECT_GE(win->BtnOk->width(), 120);
    EXPECT_GE(win->width(), pair + 50);
  }
}

TEST_F(DiffWin, LongMessageWidensTheDialog) {
  TDiffMdaInfoWin win(nullptr);
  // The text goes in before FillRows because the width is worked out there; the table itself is
  // kept tiny so that the message alone decides it.
  win.Msg->setText(QStringLiteral("This file cannot be joined with the clips already collected, because their streams differ."));
  win.FillRows({"File"}, {"a"}, {"b"}, {"1"});
  EXPECT_EQ(win.width(), win.Msg->x() + win.Msg->width() + 25);
  EXPECT_EQ(win.PanMsg->height(), win.Msg->y() + win.Msg->height() + 15);
}

TEST_F(DiffWin, EnterAndEscCloseWithoutNewProjectAndNewProjectReportsIt) {
  // Each key gets a fresh dialog, since the first key press already closes the one it is sent to.
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    TDiffMdaInfoWin win(nullptr);
    win.FillRows({"a"}, {"b"}, {"c"}, {"0"});
    // show() returns at once where exec() would block, so the test can send the key itself and
    // look at the result.
    win.show();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so no event loop has to run ahead of the
    // checks.
    QApplication::sendEvent(&win, &press);
    EXPECT_FALSE(win.isVisible()) << key;
    EXPECT_EQ(win.NewProjectChosen, 0);
    EXPECT_EQ(win.IgnoreChosen, 0);
  }
  TDiffMdaInfoWin win(nullptr);
  win.FillRows({"a"}, {"b"}, {"c"}, {"0"});
  win.show();
  win.BtnNewProject->click();
  EXPECT_FALSE(win.isVisible());
  EXPECT_EQ(win.NewProjectChosen, 1);
  // The handler is called directly because the button itself is hidden and disabled. IgnoreChosen
  // is expected to stay 0 even then.
  win.BtnIgnoreClick();
  EXPECT_EQ(win.IgnoreChosen, 0);
}

TEST_F(DiffWin, PlacementRequestIsApplied) {
  TMsgBoxPlacement placement;
  placement.MinTop = 40;
  placement.MaxRight = 400;
  TDiffMdaInfoWin win(nullptr);
  win.Placement = &placement;
  win.FillRows({"a"}, {"b"}, {"c"}, {"1"});
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The expected position comes from PlaceFormAtPosition with the inputs gathered here; the size
  // is that of the frame, window borders included, not of the client area.
  PlaceAtInput in;
  in.formSize = win.frameGeometry().size();
  in.screen = screen->geometry();
  in.desktop = screen->virtualGeometry();
  in.cursor = QCursor::pos();
  in.placement = &placement;
  EXPECT_EQ(win.pos(), PlaceFormAtPosition(in));
  // These limits are checked as plain numbers as well, because a mistake inside
  // PlaceFormAtPosition could affect both sides of the comparison above and go unnoticed.
  EXPECT_LE(win.pos().x() + win.width(), 400);
  EXPECT_GE(win.pos().y(), 40);
}

// ---- the rows of two real files ------------------------------------------------

// What ffprobe says about one stream of a file.
struct Probed {
  // A value that ffprobe does not report stays 0, such as the width of an audio stream.
  int width = 0, height = 0, sampleRate = 0, channels = 0;
  std::string codec;
};

// The selector is ffprobe's stream specifier, "v:0" for the first video stream. With
// noprint_wrappers=1 the output is bare lines such as "width=160", which are split at the first
// equals sign; lines without one are skipped.
Probed ProbeStream(const std::string& path, const char* selector) {
  Probed p;
  std::istringstream out(test::Ffprobe({"-v", "error", "-select_streams", selector, "-show_entries",
                                         "stream=codec_name,width,height,sample_rate,channels", "-of",
                                         "default=noprint_wrappers=1"},
                                        path));
  for (std::string line; std::getline(out, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    // atoi answers 0 for text that is not a number, so a value such as "N/A" counts as missing.
    if (key == "width") p.width = std::atoi(value.c_str());
    if (key == "height") p.height = std::atoi(value.c_str());
    if (key == "sample_rate") p.sampleRate = std::atoi(value.c_str());
    if (key == "channels") p.channels = std::atoi(value.c_str());
  }
  return p;
}

// A record of a file with one video and one audio stream as ffprobe reads it.
void FillRecord(KsMediaInfo& info, const std::string& path) {
  // The video stream always goes to index 0 and the audio stream to index 1, whatever their order
  // in the file; the last test relies on this when it uses the pair number as stream index.
  info.FileName = QString::fromStdString(path);
  info.AllocStreams(2);
  const Probed v = ProbeStream(path, "v:0"), a = ProbeStream(path, "a:0");
  KsMediaStreamInfo* video = info.GetOrCreateStream(0);
  video->Type = kStreamVideo;
  video->Width = v.width;
  // Both heights get the same value because RowsFor prints Height but compares DisplayHeight.
  video->Height = video->DisplayHeight = v.height;
  KsMediaStreamInfo* audio = info.GetOrCreateStream(1);
  audio->Type = kStreamAudio;
  audio->SampleRate = static_cast<uint32_t>(a.sampleRate);
  audio->Channels = static_cast<uint32_t>(a.channels);
  info.CountedStreams = 2;
  info.VideoStreams = info.AudioStreams = 1;
}

// The rows the join check shows for one stream pair: header, file name, the
// stream type row, then the pair's size or sample-rate and channel rows.
MediaDiffRows RowsFor(KsMISameChk& check) {
  MediaDiffRows rows;
  rows.Add(QString(), check.BaseCaption, check.NewCaption, true);
  // The file names are passed as equal although they differ, so that this row informs without
  // being marked as a difference.
  rows.Add(GetLangText("Base", "FileName"), QFileInfo(check.Base->FileName).fileName(),
           QFileInfo(check.New->FileName).fileName(), true);
  AddStreamTypeRow(&check, &rows);
  const KsMediaStreamInfo& b = *check.BaseStream;
  const KsMediaStreamInfo& n = *check.NewStream;
  // The base stream alone selects the kind of rows, so both streams of the pair must have the same
  // type for the values to make sense.
  if (b.Type == kStreamVideo) {
    rows.Add(GetLangText("Base", "Video") + " " + GetLangText("Base", "Size"),
             QStringLiteral("%1 x %2").arg(b.Width).arg(b.Height), QStringLiteral("%1 x %2").arg(n.Width).arg(n.Height),
             b.Width == n.Width && b.DisplayHeight == n.DisplayHeight);
  } else {
    rows.Add(GetLangText("Base", "Audio") + " Sample rate", QString::number(b.SampleRate),
             QString::number(n.SampleRate), b.SampleRate == n.SampleRate);
    rows.Add(GetLangText("Base", "Audio") + " Channels", QString::number(b.Channels), QString::number(n.Channels),
             b.Channels == n.Channels);
  }
  return rows;
}

void PrintTable(const TDiffMdaInfoWin& win) {
  const auto names = Cells(win.PanMainName), bases = Cells(win.PanMainSrc), news = Cells(win.PanMainDest);
  std::cout << "  " << win.windowTitle().toStdString() << " / " << win.Msg->text().toStdString() << "\n";
  // The number of names bounds all three lists, which works because FillRows puts one cell per row
  // into each column.
  for (qsizetype i = 0; i < names.size(); ++i) {
    std::cout << "  | " << names[i]->text().toStdString() << " | " << bases[i]->text().toStdString() << " | "
              << news[i]->text().toStdString() << " |" << (Tinted(news[i]) ? " tinted" : "") << "\n";
  }
  std::cout << "  [" << win.BtnNewProject->text().toStdString() << "] [" << win.BtnOk->text().toStdString()
            << "]\n";
}

TEST_F(DiffWin, TwoFilesDifferingInVideoSizeAndAudioRate) {
  // The clips differ in picture size and sample rate only; codecs, frame rate and duration are the
  // same, so each pair has exactly one row to tint.
  const std::string base = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=0.4", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=0.4", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"},
      "mkv");
  const std::string other = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=0.4", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=0.4", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"},
      "mkv");
  ASSERT_FALSE(base.empty());
  ASSERT_FALSE(other.empty());
  KsMediaInfo baseInfo, newInfo;
  FillRecord(baseInfo, base);
  FillRecord(newInfo, other);
  // Checking one value of each record first separates a failed fixture or probe from a fault in
  // the dialog.
  ASSERT_EQ(baseInfo.Stream(0)->Width, 160);
  ASSERT_EQ(newInfo.Stream(1)->SampleRate, 48000u);

  for (int pair = 0; pair < 2; ++pair) {  // the video pair, then the audio pair
    KsMISameChk check;
    check.BaseCaption = GetLangText("Orve1", "Clips");
    check.NewCaption = GetLangText("Base", "Open");
    check.Base = &baseInfo;
    check.New = &newInfo;
    check.BaseStream = baseInfo.Stream(pair);
    check.NewStream = newInfo.Stream(pair);
    TDiffMdaInfoWin win(nullptr);
    win.setWindowTitle(QStringLiteral("Orv Editor"));
    win.Msg->setText(QStringLiteral("The file cannot be joined with the clips."));
    win.FillRows(RowsFor(check));
    PrintTable(win);

    const auto names = Cells(win.PanMainName), bases = Cells(win.PanMainSrc), news = Cells(win.PanMainDest);
    // Header, file name and stream type are rows 0 to 2. The video pair adds its size as row 3,
    // the audio pair its sample rate as row 3 and its channels as row 4.
    ASSERT_EQ(names.size(), pair == 0 ? 4 : 5);
    EXPECT_EQ(names[0]->text(), QString());
    EXPECT_EQ(bases[1]->text(), QString::fromStdString(QFileInfo(QString::fromStdString(base)).fileName().toStdString()) +
                                    QStringLiteral("  :  "));
    EXPECT_FALSE(Tinted(news[2]));  // video against video, audio against audio
    if (pair == 0) {
      EXPECT_EQ(bases[3]->text(), QStringLiteral("160 x 120  :  "));
      EXPECT_EQ(news[3]->text(), QStringLiteral("176 x 144"));
      EXPECT_TRUE(Tinted(bases[3]) && Tinted(news[3]));
    } else {
      EXPECT_EQ(bases[3]->text(), QStringLiteral("44100  :  "));
      EXPECT_EQ(news[3]->text(), QStringLiteral("48000"));
      EXPECT_TRUE(Tinted(bases[3]) && Tinted(news[3]));
      EXPECT_FALSE(Tinted(news[4]));  // both mono
    }
    win.show();
    win.BtnNewProject->click();
    EXPECT_EQ(win.NewProjectChosen, 1);
  }
}

}  // namespace
}  // namespace orv
