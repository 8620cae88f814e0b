// The produce wizard: proposed names, the remaining-time estimate, the checks
// of a destination, the pages and the format list, and whole productions of
// ffmpeg-made MP4 clips through a real production thread.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <cmath>
#include <cstdlib>

#include "mediainfo/ProbeDispatcher.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/PdceEstimator.h"
#include "project/PdceNames.h"
#include "project/PdceWizardW.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::Q;

TEST(PdceNames, NumberedProposalsSkipTakenNames) {
  struct Case {
    QStringList taken;
    QString sProposal;
    QString reProposal;
  } cases[] = {
      {{}, "/v/trip_S01.mp4", "/v/trip_Re.mp4"},
      {{"/v/trip_S01.mp4", "/v/trip_Re.mp4"}, "/v/trip_S02.mp4", "/v/trip_Re1.mp4"},
      {{"/v/trip_S01.mp4", "/v/trip_S02.mp4", "/v/trip_Re.mp4", "/v/trip_Re1.mp4"}, "/v/trip_S03.mp4",
       "/v/trip_Re2.mp4"},
      // The name without a number is no candidate for "_S".
      {{"/v/trip.mp4"}, "/v/trip_S01.mp4", "/v/trip_Re.mp4"},
  };
  for (const auto& c : cases) {
    QSet<QString> taken(c.taken.begin(), c.taken.end());
    auto exists = [&taken](const QString& p) { return taken.contains(p); };
    EXPECT_EQ(MakeUniqueOutputName("/v/trip", "mp4", exists), c.sProposal);
    EXPECT_EQ(MakeRepairOutputName("/v/trip", "mp4", exists), c.reProposal);
  }
  // Past two digits the number grows; no leading zeros for "_Re".
  auto upTo = [](int last, const char* mark) {
    return [last, mark](const QString& p) {
      QString n = p.section(mark, 1).section('.', 0, 0);
      return n.isEmpty() || n.toInt() <= last;
    };
  };
  EXPECT_EQ(MakeUniqueOutputName("/v/a", "mkv", upTo(99, "_S")), "/v/a_S100.mkv");
  EXPECT_EQ(MakeRepairOutputName("/v/a", "avi", upTo(9, "_Re")), "/v/a_Re10.avi");
  // Every candidate taken: no name at all, never the last taken one.
  auto all = [](const QString&) { return true; };
  EXPECT_TRUE(MakeUniqueOutputName("/v/a", "mkv", all).isEmpty());
  EXPECT_TRUE(MakeRepairOutputName("/v/a", "avi", all).isEmpty());
  // Only the file name's extension is cut.
  EXPECT_EQ(CutFileExtension("/my.video/trip"), "/my.video/trip");
  EXPECT_EQ(CutFileExtension("/my.video/trip.mp4"), "/my.video/trip");
}

TEST(PdceNames, DestinationChecksCompareFilesNotSpellings) {
  test::TempDir dir;
  const QString source = Q(dir.file("source.mp4"));
  const QString other = Q(dir.file("other.mkv"));
  ASSERT_TRUE(test::WriteBytes(source, "x"));
  ASSERT_TRUE(test::WriteBytes(other, "y"));
  const QString link = Q(dir.file("link.mp4"));
  const QString hard = Q(dir.file("hard.mp4"));
  ASSERT_EQ(::symlink(source.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  ASSERT_EQ(::link(source.toLocal8Bit().constData(), hard.toLocal8Bit().constData()), 0);
  const QString dotted = Q(dir.path() + "/./sub/../source.mp4");
  QDir().mkpath(Q(dir.file("sub")));
  const QStringList sources{other, source};
  struct Case {
    QString dest;
    DestinationCheck want;
  } cases[] = {
      {source, DestinationCheck::IsSource},  {link, DestinationCheck::IsSource},
      {hard, DestinationCheck::IsSource},    {dotted, DestinationCheck::IsSource},
      {other, DestinationCheck::IsSource},   {Q(dir.file("new.mkv")), DestinationCheck::Ok},
      {"  ", DestinationCheck::Empty},       {Q(dir.file("sub")), DestinationCheck::IsFolder},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckDestination(c.dest, sources), c.want) << c.dest.toStdString();
  EXPECT_EQ(CheckDestination(other, {source}), DestinationCheck::Exists);
}

// The estimate with a clock the test moves.
TEST(PdceEstimator, FollowsTheProgressOfTheLastTwentyEstimates) {
  uint32_t now = 1000000;
  SPdceTimeEstimator e([&now] { return now; });
  struct Step {
    uint32_t advanceMs;
    int permille;
    bool recomputed;
    uint32_t remaining;  // 0: not checked
  } steps[] = {
      {500, 5, false, 0},       // below 10 per mille: elapsed only
      {500, 10, true, 148500},  // 1000 ms raised by (60 - 10) hundredths: 1500 / 10 * 990
      {1000, 15, false, 0},     // less than 10 more than the last estimate
  };
  for (const auto& s : steps) {
    now += s.advanceMs;
    EXPECT_EQ(e.OnProgress(s.permille), s.recomputed) << s.permille;
    if (s.remaining) {
      EXPECT_EQ(e.RemainingMs, s.remaining) << s.permille;
    }
  }
  // At 100 per mille, 2000 ms after the sample at 10 (every slot holds it):
  // 2000 / 90 * 900 = 20000. The new total is below the previous one of
  // 1000 + 148500, so nine tenths of the gap (in whole tenths) stay.
  now += 1000;
  EXPECT_TRUE(e.OnProgress(100));
  const uint32_t elapsed = 3000;
  const uint32_t raw = 20000;
  const uint32_t prevTotal = 1000 + 148500;
  const uint32_t gap = prevTotal - (elapsed + raw);
  EXPECT_EQ(e.RemainingMs, elapsed + raw + (gap / 10) * 9 - elapsed);
  EXPECT_EQ(e.TotalEstimateMs, elapsed + raw + (gap / 10) * 9);

  // A clock that stands still and progress that does not move give no
  // division by zero; the estimate stays.
  SPdceTimeEstimator still([] { return 5u; });
  EXPECT_TRUE(still.OnProgress(60));
  const uint32_t kept = still.RemainingMs;
  EXPECT_EQ(kept, 1u);  // no time passed: the raw estimate is 0, shown as 1 ms
  still.RingPermille[still.RingIndex] = 70;  // a sample ahead of the progress
  EXPECT_TRUE(still.OnProgress(70));
  EXPECT_EQ(still.RemainingMs, kept);

  // At the end the raw estimate is 1 ms but a higher earlier total leaves
  // half of its gap; SetDone then shows zero time.
  uint32_t t = 0;
  SPdceTimeEstimator end([&t] { return t; });
  t = 1000;
  end.OnProgress(500);
  const uint32_t totalBefore = end.TotalEstimateMs;
  t = 1500;
  end.OnProgress(1000);
  EXPECT_EQ(end.TotalEstimateMs, 1500 + 1 + (totalBefore - 1501) / 2);
  end.SetDone();
  EXPECT_EQ(end.RemainingMs, 1u);
}

std::vector<std::string> Mp4Args(int seconds, int tone) {
  std::string d = std::to_string(seconds);
  return {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + d,
          "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" + d,
          "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-g", "25", "-keyint_min", "25",
          "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "48k", "-shortest",
          "-movflags", "+faststart"};
}

// A clip as the main window adds one: the probe's media codes, produce mask,
// codec names and frame rate.
SClipItem* WindowClip(const QString& path, int32_t start, int32_t end) {
  SClipItem* clip = test::ProbedClip(path, start, end);
  KsMediaInfo info;
  if (!clip || !ProbeFFmpegFile(path, &info, nullptr)) return clip;
  clip->SetC_MT1(info.C_MT1);
  clip->SetU_Codecs(info.U_Codecs);
  clip->SetV_FPS(static_cast<int32_t>(info.V_FPS));
  return clip;
}

class PdceWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
    a = Q(test::MakeFixture(Mp4Args(4, 440), "mp4"));
    b = Q(test::MakeFixture(Mp4Args(3, 660), "mp4"));
    c = Q(test::MakeFixture(Mp4Args(4, 880), "mp4"));
    ASSERT_FALSE(a.isEmpty() || b.isEmpty() || c.isEmpty());
    // The clips live in the test's own folder, so that the proposed output
    // lands there.
    for (QString* p : {&a, &b, &c}) {
      QString copy = Q(dir.file(QFileInfo(*p).fileName().toStdString()));
      ASSERT_TRUE(QFile::copy(*p, copy));
      *p = copy;
    }
    list.Add(WindowClip(a, 1000, 3000));
    list.Add(WindowClip(b, 0, -1));
    list.Add(WindowClip(c, 2000, 4000));
    ASSERT_EQ(list.GetCount(), 3);
  }

  std::unique_ptr<TPdceWizardW> MakeWizard() {
    auto w = std::make_unique<TPdceWizardW>();
    w->ShowMessage = [this](const QString& text) { messages << text; };
    w->AskYesNo = [this](const QString& text) {
      questions << text;
      return answer;
    };
    w->SetClipList(&list, 1);
    return w;
  }

  int FormatIndex(const TPdceWizardW& w, int family) {
    for (size_t i = 0; i < w.FormatItems().size(); ++i) {
      if (w.FormatItems()[i].family == family) return static_cast<int>(i);
    }
    return -1;
  }

  // Lets the event loop run until the run has ended and the thread is gone.
  bool WaitIdle(TPdceWizardW& w, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < test::HangBoundMs(timeoutMs)) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!w.Producing) {
        // The thread frees itself right after the last callback.
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return true;
      }
    }
    return false;
  }

  test::IsolatedEnv env;
  test::TempDir dir;
  QString a, b, c;
  SClipList list;
  QStringList messages, questions;
  bool answer = false;
};

double ProbeDurationMs(const QString& path) {
  std::string text =
      test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path.toStdString());
  return std::atof(text.c_str()) * 1000.0;
}

TEST_F(PdceWizard, ProposesTheFirstClipsContainerAndNavigatesThePages) {
  auto w = MakeWizard();
  EXPECT_EQ(w->OutFamily, 5);
  EXPECT_EQ(w->OutExt, "mp4");
  EXPECT_EQ(w->DestPath, CutFileExtension(a) + "_S01.mp4");
  EXPECT_EQ(w->NewFileName->text(), QFileInfo(a).completeBaseName() + "_S01.mp4");
  ASSERT_GE(FormatIndex(*w, 9), 0);
  EXPECT_TRUE(w->FormatItems()[0].text.endsWith(") - (v)"));
  // First page: Back off, Next on with a destination.
  EXPECT_FALSE(w->BtnBack->isEnabled());
  EXPECT_TRUE(w->BtnNext->isEnabled());
  w->GoNext();
  EXPECT_EQ(w->ActivePage(), TPdceWizardW::PageDestType);
  w->GoNext();
  EXPECT_EQ(w->ActivePage(), TPdceWizardW::PageSaveOpts1);  // MP4 takes a rotation
  w->GoNext();
  EXPECT_EQ(w->ActivePage(), TPdceWizardW::PageInfo);
  EXPECT_FALSE(w->BtnNext->isEnabled());
  EXPECT_TRUE(w->ProduceInfo->toPlainText().contains("Clip : 3 (Clip List)"));
  // A transport stream cannot carry a rotation: the page is skipped both ways.
  int ts = FormatIndex(*w, 4);
  ASSERT_GE(ts, 0);
  w->ChooseFormatItem(ts);
  EXPECT_TRUE(w->DestPath.endsWith("_S01.ts")) << w->DestPath.toStdString();
  w->GoBack();
  EXPECT_EQ(w->ActivePage(), TPdceWizardW::PageDestType);
  w->GoNext();
  EXPECT_EQ(w->ActivePage(), TPdceWizardW::PageInfo);
  // The Info page's boxes mirror the Status tab's.
  w->ChkOpenOutputFile2->click();
  EXPECT_EQ(w->ChkOpenOutputFile->isChecked(), w->ChkOpenOutputFile2->isChecked());
}

// The two name fields take no typing (the "...." button chooses the file)
// and look it: they wear the window's background, not a field's white.
TEST_F(PdceWizard, NameFieldsTakeNoTypingAndLookIt) {
  auto w = MakeWizard();
  w->show();
  QLineEdit editable(w.get());
  for (QLineEdit* field : {w->NewFileFull, w->NewFileName}) {
    const QString before = field->text();
    ASSERT_FALSE(before.isEmpty());
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "typed");
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), before);
    EXPECT_EQ(field->palette().color(QPalette::Base), field->palette().color(QPalette::Window));
    EXPECT_NE(field->palette().color(QPalette::Base), editable.palette().color(QPalette::Base));
  }
}

// The codec box names the first clip's codecs, not the decoders that read
// them; a name no decoder carries is shown as stored.
TEST_F(PdceWizard, CodecBoxNamesTheCodecs) {
  list.GetItem(0)->SetU_Codecs("h264;mp3float;dts;notacodec");
  auto w = MakeWizard();
  QStringList shown;
  for (const QLabel* label : w->GBoxUseCodecs->findChildren<QLabel*>()) shown << label->text();
  EXPECT_EQ(shown, (QStringList{"- h264", "- mp3", "- dts", "- notacodec"}));
}

TEST_F(PdceWizard, MixedClipsProduceTheFormatThatIsShown) {
  // A clip labelled as read by the AVI reader makes the list mixed: MKV comes
  // first and is what the request gets.
  auto* avi = WindowClip(b, 0, 1000);
  avi->SetMediaL(1);
  list.Add(avi);
  auto w = MakeWizard();
  ASSERT_FALSE(w->FormatItems().empty());
  EXPECT_EQ(w->FormatItems()[0].family, 9);
  EXPECT_EQ(w->SelectedFormatItem(), 0);
  EXPECT_EQ(w->OutFamily, 9);
  EXPECT_EQ(w->OutExt, "mkv");
  EXPECT_TRUE(w->DestPath.endsWith("_S01.mkv")) << w->DestPath.toStdString();
}

TEST_F(PdceWizard, RefusesASourceAsDestinationAndAsksBeforeReplacing) {
  auto w = MakeWizard();
  // Another spelling of a source through a link.
  const QString link = Q(dir.file("alias.mp4"));
  ASSERT_EQ(::symlink(b.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  w->SetDestinationFromDialog(link);
  const QByteArray before = test::ReadBytes(b);
  w->StartProduction();
  EXPECT_EQ(w->Producing, 0);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("one of the source files"));
  EXPECT_EQ(test::ReadBytes(b), before);
  EXPECT_NE(w->ActivePage(), TPdceWizardW::PageProducing);

  // A proposed name taken meanwhile is asked about; No leaves it alone.
  auto w2 = MakeWizard();
  ASSERT_TRUE(test::WriteBytes(w2->DestPath, "keep"));
  answer = false;
  w2->StartProduction();
  EXPECT_EQ(questions.size(), 1);
  EXPECT_EQ(w2->Producing, 0);
  EXPECT_EQ(test::ReadBytes(w2->DestPath), QByteArray("keep"));
}

TEST_F(PdceWizard, ProducesThreeClipsIntoMkvAndMp4) {
  for (int family : {9, 5}) {
    SCOPED_TRACE(family);
    auto w = MakeWizard();
    int item = FormatIndex(*w, family);
    ASSERT_GE(item, 0);
    w->ChooseFormatItem(item);
    const QString out = w->DestPath;
    std::vector<int> shown;
    QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, [&shown](int v) { shown.push_back(v); });
    w->BtnProduce->click();
    EXPECT_EQ(w->ActivePage(), TPdceWizardW::PageProducing);
    EXPECT_EQ(w->Producing, 1);
    EXPECT_FALSE(w->BtnClose->isEnabled());
    EXPECT_TRUE(w->BtnStop->isEnabled());
    w->close();  // refused while producing
    ASSERT_TRUE(WaitIdle(*w)) << w->PdceStatusDetail->toPlainText().toStdString();
    EXPECT_EQ(w->Succeeded, 1) << w->PdceStatusDetail->toPlainText().toStdString();
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]);
    EXPECT_EQ(shown.back(), 100);
    EXPECT_EQ(w->ProgressCap->text(), "100.0 %");
    EXPECT_EQ(w->ClipLengthCount, 3);
    EXPECT_FALSE(w->BtnProduce->isEnabled());
    EXPECT_TRUE(w->BtnClose->isEnabled());
    EXPECT_FALSE(w->PdceStatusMsg[2]->text().isEmpty());
    double produced = 0;
    for (int i = 0; i < w->ClipLengthCount; ++i) produced += w->ClipLengths[i];
    EXPECT_NEAR(produced, 2000 + 3000 + 2000, 200);
    EXPECT_NEAR(ProbeDurationMs(out), produced, 200) << out.toStdString();
  }
}

TEST_F(PdceWizard, StopMidRunLeavesNoOutput) {
  auto w = MakeWizard();
  w->ChooseFormatItem(FormatIndex(*w, 9));
  const QString out = w->DestPath;
  bool stopped = false;
  QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, [&](int v) {
    if (!stopped && v > 0) {
      stopped = true;
      w->BtnStop->click();  // returns at once: the window never waits for the thread
    }
  });
  w->BtnProduce->click();
  ASSERT_TRUE(WaitIdle(*w));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(w->Succeeded, 0);
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_TRUE(w->BtnProduce->isEnabled());
  EXPECT_TRUE(w->BtnClose->isEnabled());
  EXPECT_FALSE(w->BtnStop->isEnabled());
  EXPECT_TRUE(w->PdceStatusDetail->toPlainText().contains("Stopped by the user."));
}

// A file whose sound a container's writer cannot hold: the wizard does not
// offer that container, and an output name the user picks for it in the
// save dialog ends the run before anything is written, with a line that
// names the stream (not the writer's bare "Invalid argument").
TEST_F(PdceWizard, AStreamTheOutputCannotHoldIsNamedBeforeAnythingIsWritten) {
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  auto with = [&picture](std::vector<std::string> tail) {
    std::vector<std::string> all = picture;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* extension;
    int deniedFamily, deniedSubType;  // the container the wizard must not offer
    const char* chosen;               // the name picked in the save dialog
    const char* line;
  };
  const Case cases[] = {
      {"Blu-ray M2TS with LPCM into MP4",
       with({"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "pcm_bluray",
             "-ac", "2", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}),
       "m2ts", 5, 8, "cut.mp4", "MP4 files cannot hold audio stream 1 (pcm_bluray, stored as pcm_s16be)"},
      {"Flash video with Nellymoser sound into MKV",
       with({"-c:v", "flv1", "-g", "25", "-c:a", "nellymoser", "-ar", "22050", "-ac", "1"}), "flv", 9, 6,
       "cut.mkv", "MKV files cannot hold audio stream 0 (nellymoser)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString source = Q(dir.file(std::string("source.") + c.extension));
    ASSERT_TRUE(QFile::copy(Q(test::MakeFixture(c.args, c.extension)), source));
    SClipList own;
    own.Add(WindowClip(source, 0, 1500));
    TPdceWizardW w;
    w.ShowMessage = [this](const QString& text) { messages << text; };
    w.SetClipList(&own, 1);
    ASSERT_FALSE(w.FormatItems().empty());
    for (const auto& item : w.FormatItems())
      EXPECT_FALSE(item.family == c.deniedFamily && item.subType == c.deniedSubType) << item.text.toStdString();
    const QString out = Q(dir.file(c.chosen));
    w.SetDestinationFromDialog(out);
    w.BtnProduce->click();
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(w.Succeeded, 0);
    const QString log = w.PdceStatusDetail->toPlainText();
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.toStdString();
    EXPECT_FALSE(log.contains("Could not write header")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
  }
}


// MPEG-4 Part 2 video with B-frames in an AVI file can be copied into AVI
// only (it is stored in decode order, without presentation times): the
// wizard offers no other container for it, while the same video without
// B-frames is offered in the others as well. Each container offered, picked
// by its button, produces its file.
TEST_F(PdceWizard, OffersOnlyTheContainersThatCanTakeTheVideo) {
  struct Case {
    const char* bFrames;
    bool onlyAvi;
  } const cases[] = {{"2", true}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("-bf ") + c.bFrames);
    const QString source = Q(dir.file(std::string("bf") + c.bFrames + ".avi"));
    ASSERT_TRUE(QFile::copy(Q(test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v",
                                                 "mpeg4", "-bf", c.bFrames, "-g", "12"},
                                                "avi")),
                            source));
    // The clip as the main window makes it from the probe of the open file.
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(source, &info, nullptr));
    auto makeList = [&](SClipList* own) {
      SClipItem* clip = test::ClipFromInfo(source, info, 0, 1500);
      clip->SetC_MT1(info.C_MT1);
      clip->SetU_Codecs(info.U_Codecs);
      clip->SetV_FPS(static_cast<int32_t>(info.V_FPS));
      own->Add(clip);
    };
    SClipList own;
    makeList(&own);
    TPdceWizardW first;
    first.SetClipList(&own, 1);
    const int offered = static_cast<int>(first.FormatItems().size());
    ASSERT_GE(offered, 1);
    EXPECT_EQ(first.FormatItems()[0].family, 1);
    if (c.onlyAvi) {
      EXPECT_EQ(offered, 1) << first.FormatItems().back().text.toStdString();
    } else {
      EXPECT_GE(offered, 4);
    }
    for (int i = 0; i < offered; ++i) {
      SClipList list;
      makeList(&list);
      TPdceWizardW w;
      w.ShowMessage = [this](const QString& text) { messages << text; };
      w.SetClipList(&list, 1);
      w.show();
      const QList<QRadioButton*> buttons = w.GpOutputFormats->findChildren<QRadioButton*>();
      ASSERT_EQ(buttons.size(), offered);
      QTest::mouseClick(buttons[i], Qt::LeftButton, Qt::NoModifier, QPoint(5, buttons[i]->height() / 2));
      ASSERT_EQ(w.SelectedFormatItem(), i);
      const QString out = Q(dir.file(std::string("out") + c.bFrames + "_" + std::to_string(i) + ".")) + w.OutExt;
      w.SetDestinationFromDialog(out);
      w.BtnProduce->click();
      ASSERT_TRUE(WaitIdle(w));
      EXPECT_EQ(w.Succeeded, 1) << w.FormatItems()[size_t(i)].text.toStdString() << "\n"
                                << w.PdceStatusDetail->toPlainText().toStdString();
      EXPECT_TRUE(QFileInfo::exists(out)) << out.toStdString();
    }
  }
}

}  // namespace
}  // namespace orv
