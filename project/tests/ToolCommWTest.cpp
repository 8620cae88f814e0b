// The tool window: the "_Re" proposal, pages, a repair of a damaged transport
// stream on a real production thread, automatic mode and its end.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <iterator>

#include "container/tests/AviTestFiles.h"
#include "project/PdceNames.h"
#include "project/ToolCommW.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::Q;
using test::WaitFor;

// A transport stream with a quarter of its bytes missing from the middle,
// placed in `dir`.
QString DamagedTransportStream(const test::TempDir& dir) {
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "12",
       "-pix_fmt", "yuv420p", "-c:a", "mp2"},
      "ts");
  std::ifstream in(made, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t from = bytes.size() / 3;
  bytes.erase(bytes.begin() + from, bytes.begin() + from + bytes.size() / 4 + 77);
  const QString path = Q(dir.file("broken.ts"));
  test::WriteBytes(path, QByteArray(bytes.data(), static_cast<int>(bytes.size())));
  return path;
}

class ToolWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
    src = DamagedTransportStream(dir);
  }
  test::IsolatedEnv env;
  test::TempDir dir;
  QString src;
};

TEST_F(ToolWindow, ProposesTheRepairNameAndRepairsATransportStream) {
  ASSERT_TRUE(test::WriteBytes(Q(dir.file("broken_Re.ts")), "taken"));
  TToolCommW w;
  QStringList messages;
  w.ShowMessage = [&messages](const QString& text) { messages << text; };
  w.SetSource(0, src, false);
  EXPECT_EQ(w.OutFamily, 4);
  EXPECT_EQ(w.DestPath, Q(dir.file("broken_Re1.ts")));
  EXPECT_EQ(w.NewFileName->text(), "broken_Re1.ts");
  EXPECT_FALSE(w.BtnSetSrcFile->isVisible());
  EXPECT_FALSE(w.PageEnabled(TToolCommW::PageFmtOpts));  // not a Windows Media source
  w.GoNext();
  EXPECT_EQ(w.ActivePage(), TToolCommW::PageInfo);
  EXPECT_TRUE(w.ProduceInfo->toPlainText().contains("Source File : broken.ts"));
  EXPECT_FALSE(w.ProduceInfo->toPlainText().contains("R/W"));

  // The source itself as destination is refused.
  w.SetDestinationFromDialog(src);
  w.BtnProduce->click();
  EXPECT_EQ(w.Running, 0);
  ASSERT_EQ(messages.size(), 1);

  w.SetDestinationFromDialog(Q(dir.file("broken_Re1.ts")));
  w.BtnProduce->click();
  EXPECT_EQ(w.Running, 1);
  EXPECT_EQ(w.ActivePage(), TToolCommW::PageProducing);
  ASSERT_TRUE(WaitFor([&] { return !w.Running; }));
  EXPECT_EQ(w.Succeeded, 1) << w.PdceStatusDetail->toPlainText().toStdString();
  EXPECT_TRUE(QFileInfo(w.DestPath).size() > 0);
  const std::string streams = test::Ffprobe({"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0"},
                                            w.DestPath.toStdString());
  EXPECT_NE(streams.find("video"), std::string::npos);
  EXPECT_NE(streams.find("audio"), std::string::npos);
  EXPECT_FALSE(w.BtnProduce->isEnabled());
  EXPECT_TRUE(w.BtnClose->isEnabled());
}

// A sound-only Windows Media file is rewritten into a ".wmv" file, as every
// Windows Media rewrite is: the window proposes that name (kept clear of a
// file already there, which stays as it was) and the file it names is the
// one written.
TEST_F(ToolWindow, SoundOnlyWindowsMediaIsWrittenUnderTheNameShown) {
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=4", "-c:a", "wmav2", "-b:a", "64k"}, "wma");
  ASSERT_FALSE(made.empty());
  const QString song = Q(dir.file("song.wma"));
  ASSERT_TRUE(QFile::copy(Q(made), song));
  ASSERT_TRUE(test::WriteBytes(Q(dir.file("song_Re.wmv")), "taken"));
  TToolCommW w;
  w.SetSource(0, song, false);
  EXPECT_EQ(w.OutFamily, 2);
  EXPECT_EQ(w.DestPath, Q(dir.file("song_Re1.wmv")));
  EXPECT_EQ(w.NewFileName->text(), "song_Re1.wmv");
  w.GoNext();
  w.BtnProduce->click();
  ASSERT_EQ(w.Running, 1);
  ASSERT_TRUE(WaitFor([&] { return !w.Running; }));
  EXPECT_EQ(w.Succeeded, 1) << w.PdceStatusDetail->toPlainText().toStdString();
  EXPECT_GT(QFileInfo(w.DestPath).size(), 20480);
  const std::string streams = test::Ffprobe({"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0"},
                                            w.DestPath.toStdString());
  EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
  EXPECT_EQ(streams.find("video"), std::string::npos) << streams;
  QFile taken(Q(dir.file("song_Re.wmv")));
  ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
  EXPECT_EQ(taken.readAll(), QByteArray("taken"));
  EXPECT_FALSE(QFileInfo::exists(Q(dir.file("song_Re1.wma"))));
}

// MPEG video alone, without a program stream around it, has no times to
// rebuild from: the window says so instead of writing a file that would last
// one picture. The same video in a program stream is repaired.
TEST_F(ToolWindow, MpegVideoAloneIsRefusedWithAMessage) {
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25", "-c:v",
                                          "mpeg2video"};
  const std::string bare = test::MakeFixture(video, "m2v");
  const std::string packed = test::MakeFixture(video, "mpg");
  ASSERT_FALSE(bare.empty() || packed.empty());
  struct Case {
    const char* name;
    const std::string& made;
    bool refused;
  } cases[] = {{"clip.m2v", bare, true}, {"named.mpg", bare, true}, {"clip.mpg", packed, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Q(dir.file(c.name));
    ASSERT_TRUE(QFile::copy(Q(c.made), path));
    TToolCommW w;
    QStringList messages;
    w.ShowMessage = [&messages](const QString& text) { messages << text; };
    w.SetSource(0, path, false);
    if (c.refused) {
      ASSERT_EQ(messages.size(), 1);
      EXPECT_TRUE(messages[0].startsWith(QString::fromLatin1(c.name) + " holds MPEG video alone")) << messages[0].toStdString();
      EXPECT_EQ(w.OutFamily, 0);
      EXPECT_TRUE(w.DestPath.isEmpty());
      w.GoNext();
      w.BtnProduce->click();
      EXPECT_EQ(w.Running, 0);
    } else {
      EXPECT_TRUE(messages.isEmpty());
      EXPECT_EQ(w.OutFamily, 3);
      EXPECT_FALSE(w.DestPath.isEmpty());
    }
  }
}

// The Stop button ends a repair that is under way: nothing is kept, the log
// says so, and the window can start again or close.
TEST_F(ToolWindow, StopEndsARepairUnderWay) {
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=30:size=96x64:rate=25", "-c:v", "libx264", "-preset", "ultrafast", "-g",
       "12", "-pix_fmt", "yuv420p"},
      "ts");
  const QString longSource = Q(dir.file("long.ts"));
  ASSERT_TRUE(QFile::copy(Q(made), longSource));
  TToolCommW w;
  w.SetSource(0, longSource, false);
  w.GoNext();
  bool stopped = false;
  QObject::connect(w.ProgressBar2, &QProgressBar::valueChanged, [&](int v) {
    if (!stopped && v > 0 && v < w.ProgressBar2->maximum()) {
      stopped = true;
      w.BtnStop->click();
    }
  });
  w.BtnProduce->click();
  ASSERT_EQ(w.Running, 1);
  ASSERT_TRUE(WaitFor([&] { return !w.Running; }));
  ASSERT_TRUE(stopped) << "the repair ended before it reported progress";
  EXPECT_EQ(w.Succeeded, 0);
  EXPECT_FALSE(QFileInfo::exists(w.DestPath));
  EXPECT_TRUE(w.PdceStatusDetail->toPlainText().contains("Stopped by the user."))
      << w.PdceStatusDetail->toPlainText().toStdString();
  EXPECT_TRUE(w.BtnProduce->isEnabled());
  EXPECT_TRUE(w.BtnClose->isEnabled());
  EXPECT_FALSE(w.BtnStop->isEnabled());
}

TEST_F(ToolWindow, AutomaticModeRepairsAndClosesOnSuccess) {
  QPointer<TToolCommW> w = new TToolCommW;
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->SetSource(0, src, true);
  w->show();
  ASSERT_TRUE(WaitFor([&] { return w.isNull() || !w->isVisible(); }));
  EXPECT_TRUE(QFileInfo::exists(Q(dir.file("broken_Re.ts"))));
}

TEST_F(ToolWindow, AutomaticModeReindexesAnAviWithoutItsIndex) {
  // An AVI cut off where its index began: the window proposes the "_Re"
  // name, re-indexes it through the AVI producer and closes by itself.
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=4", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=4", "-c:v", "mpeg4", "-vtag", "XVID", "-g", "12", "-c:a",
       "libmp3lame", "-b:a", "64k"},
      "avi");
  const test::Bytes plain = test::ReadFileBytes(made);
  const auto chunks = test::avi::Chunks(plain);
  const auto* idx = test::avi::Find(chunks, test::avi::Tag("idx1"));
  ASSERT_TRUE(idx);
  const QString damaged = Q(dir.file("noindex.avi"));
  ASSERT_TRUE(test::WriteBytes(damaged, QByteArray(reinterpret_cast<const char*>(plain.data()),
                                                   static_cast<int>(idx->at))));
  QPointer<TToolCommW> w = new TToolCommW;
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->SetSource(0, damaged, true);
  EXPECT_EQ(w->OutFamily, 1);
  const QString out = w->DestPath;
  EXPECT_EQ(out, Q(dir.file("noindex_Re.avi")));
  QString log;
  QObject::connect(w->PdceStatusDetail, &QPlainTextEdit::textChanged, [&] {
    if (w) log = w->PdceStatusDetail->toPlainText();
  });
  w->show();
  ASSERT_TRUE(WaitFor([&] { return w.isNull() || !w->isVisible(); })) << log.toStdString();
  const auto fixedChunks = test::avi::Chunks(test::ReadFileBytes(out.toStdString()));
  EXPECT_TRUE(test::avi::Find(fixedChunks, test::avi::Tag("idx1"))) << log.toStdString();
  const double secs =
      std::atof(test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, out.toStdString()).c_str());
  EXPECT_GT(secs, 3.9);
  // The source is untouched.
  EXPECT_EQ(test::ReadFileBytes(damaged.toStdString()).size(), idx->at);
}

TEST_F(ToolWindow, AutomaticModeEndsOnAFailureAndOnATickBeforeAFurtherPass) {
  // A source no tool handles: the repair fails, the window stays open and no
  // longer advances by itself.
  const QString mkv = Q(test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=1:size=96x64:rate=25", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                          "mkv"));
  TToolCommW w;
  w.SetSource(0, mkv, true);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.AutoRun == 0; }, 10000));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.ActivePage(), TToolCommW::PageProducing);
  EXPECT_TRUE(w.PdceStatusDetail->toPlainText().contains("Failure"));

  // A tick while a further pass waits to start finds no run and no success:
  // the automatic mode ends there, and the further pass is still due.
  w.AutoRun = 1;
  w.ReWorkTimer->setInterval(60000);
  w.ReWorkTimer->start();
  w.AutoTimer->start();
  w.AutoStep();
  EXPECT_EQ(w.AutoRun, 0);
  EXPECT_FALSE(w.AutoTimer->isActive());
  EXPECT_TRUE(w.ReWorkTimer->isActive());
  EXPECT_TRUE(w.isVisible());
  w.ReWorkTimer->stop();
  w.AutoTimer->stop();
  w.close();
}

}  // namespace
}  // namespace orv
