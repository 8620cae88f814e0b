// The request's choice of producer: the family's first choice and the three
// clip tests that send a job to the stream-copy producer.

#include <gtest/gtest.h>

#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using Kind = PdceProducerKind;

// The four numbers go to MakeClip in this order as its last arguments; the arguments between them
// and the file are the same for each clip in the table.
struct ClipSpec {
  const char* file;
  int32_t mediaL, mediaT, codeVS, keyVS;
};

// The three flags are the expected answers of HasReaderMismatch, HasFamilyMismatch and
// HasClipDifferences, in that order, so a new row must keep it.
struct ChoiceCase {
  const char* what;
  int32_t family, subType, rotation;
  std::vector<ClipSpec> clips;
  bool readerMismatch, familyMismatch, differences;
  Kind kind;
};

TEST(RequestChoice, FamilyAndClipTestsChooseTheProducer) {
  // Neighbouring rows often differ in one input: changing the second AVI clip's mediaL from 1 to 4
  // raises only the reader flag and moves the job from Avi to Ffm.
  const ChoiceCase cases[] = {
      {"no family, no reason", 0, 0, 0, {}, false, false, false, Kind::None},
      {"no family, rotated", 0, 0, 90, {}, false, false, false, Kind::Ffm},
      {"family above 18", 19, 0, 0, {}, false, false, false, Kind::None},
      {"plain MP4 from MP4 clips", 5, 8, 0, {{"/m/a.mp4", 3, 5, 0, 0}}, false, false, false, Kind::Mp4},
      {"MOV goes through the engine", 5, 11, 0, {{"/m/a.mp4", 3, 5, 0, 0}}, false, false, false, Kind::Ffm},
      {"AVI from AVI-read MPEG-4 Part 2", 1, 0, 0, {{"/m/a.avi", 1, 1, 0, 0}, {"/m/b.avi", 1, 1, 0, 0}},
       false, false, false, Kind::Avi},
      {"AVI with one clip read by FFmpeg", 1, 0, 0, {{"/m/a.avi", 1, 1, 0, 0}, {"/m/b.avi", 4, 1, 0, 0}},
       true, false, false, Kind::Ffm},
      {"MP4 from Matroska H.264", 5, 8, 0, {{"/m/a.mkv", 4, 9, 777, 0}}, true, false, false, Kind::Ffm},
      {"MPEG-TS from MP4 H.264", 4, 3, 0, {{"/m/a.mp4", 3, 5, 777, 0}}, true, true, true, Kind::Ffm},
      {"WMV from WMV", 2, 1, 0, {{"/m/a.wmv", 2, 2, 0, 0}}, false, false, false, Kind::Wmv},
      {"two files, other signatures", 9, 6, 0, {{"/m/a.mkv", 4, 9, 1, 0}, {"/m/b.mkv", 4, 9, 2, 0}}, true,
       false, true, Kind::Ffm},
      {"same file twice never differs", 9, 6, 0, {{"/m/a.mkv", 4, 9, 1, 1}, {"/m/a.mkv", 4, 9, 1, 1}}, true,
       false, false, Kind::Ffm},
      {"in-band parameter sets differ", 9, 6, 0, {{"/m/a.mkv", 4, 9, 1, 1}, {"/m/b.mkv", 4, 9, 1, 0}}, true,
       false, true, Kind::Ffm},
      {"AVI H.264 into MKV", 9, 6, 0, {{"/m/a.avi", 1, 1, 5, 0}}, true, true, false, Kind::Ffm},
  };
  for (const auto& c : cases) {
    SClipList list;
    for (const auto& s : c.clips) list.Add(test::MakeClip(s.file, 0, 1000, 1000, s.mediaL, s.mediaT, s.codeVS, s.keyVS));
    SWorkLLess work;
    // The request holds a plain pointer, so the list is declared before it and destroyed after it.
    work.ClipList = &list;
    work.Family = c.family;
    work.SubType = c.subType;
    work.Rotation = c.rotation;
    EXPECT_EQ(work.HasReaderMismatch(), c.readerMismatch) << c.what;
    EXPECT_EQ(work.HasFamilyMismatch(), c.familyMismatch) << c.what;
    // A lone clip can count as different too: the MPEG-TS row has one clip and expects true, while
    // the two-entry row naming the same file twice expects false.
    EXPECT_EQ(work.HasClipDifferences(), c.differences) << c.what;
    // The flags alone don't settle the kind: the rotated row and the MOV row have all three false
    // and still expect Ffm.
    EXPECT_EQ(work.ChooseProducer(), c.kind) << c.what;
  }
}

TEST(RequestChoice, OnlyBuiltProducersStart) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  QString file = QString::fromStdString(dir.write("a.avi", "x"));
  std::unique_ptr<SClipItem> clip(test::MakeClip(file, 0, 1000, 1000, 1, 1));
  test::FakeEngineScript script;
  test::FakeEngineInstall install(&script);

  // An AVI job goes to the AVI producer, which fails on a file that is no AVI
  // without calling the engine.
  SWorkLLess avi;
  avi.Dispatcher = MakeDirectDispatcher();
  // The request gets a borrowed pointer; the unique_ptr above keeps ownership and outlives it.
  avi.ClipItems[0] = clip.get();
  avi.Family = 1;
  avi.DestinationPath = QString::fromStdString(dir.file("out.avi"));
  {
    test::Recorder first;
    first.Wire(&avi);
    // Start accepts the job and returns true even though it fails; the failure arrives later as
    // the recorder's result.
    ASSERT_TRUE(avi.Start());
    ASSERT_TRUE(first.WaitDone(avi));
    EXPECT_EQ(first.Result(), E_FAIL);
  }
  EXPECT_EQ(script.converts.load(), 0);
  ASSERT_NE(avi.OwnClipList, nullptr);  // the inline clips were copied for the tests
  EXPECT_EQ(avi.OwnClipList->GetCount(), 1);

  // The same job rotated goes through the engine and starts.
  test::Recorder rec;
  // Only the rotation changes on the reused request, so the different outcome comes from that
  // choice.
  avi.Rotation = 90;
  rec.Wire(&avi);
  ASSERT_TRUE(avi.Start());
  ASSERT_TRUE(rec.WaitDone(avi));
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  // The leading 1 and the closing 90 match the Family and Rotation set above.
  EXPECT_EQ(script.kinds, (std::vector<int32_t>{1, 0, 0, 0, 90}));

  // A tool request without a tool mode starts nothing.
  SWorkTComm tool;
  // Here the refusal comes from Start itself, with no result to wait for.
  for (int mode : {-1, 3}) {
    tool.ToolMode = mode;
    EXPECT_FALSE(tool.Start()) << mode;
  }
}

}  // namespace
}  // namespace orv
