/*
 * Checks how a format key's stored choice picks a filter from that key's candidate list, and how
 * the choice holds up across updates, other processes and replaced files. A container kind or
 * stream subtype is first mapped to a list number, the position of its key in FormatKeys();
 * candidates are set, and choices saved and queried, under that number. A full update runs
 * BeginUpdate, SetCandidates, EndUpdate, after which the stored texts can be read back. Tests that
 * touch settings create an IsolatedEnv before the object under test, so it is in place first and
 * torn down last.
 */
#include "filters/FilterChoice.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <fstream>

#include "platform/SettingsStore.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterRegistry.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

// Takes up a position in a candidate list like other entries, but a query that lands on it answers
// an empty string, not this text.
const QString kDefault = QString::fromLatin1(kDirectShowDefault);

// A key's position is its list number, so moving a key changes what the ListFor... functions must
// return. Groups are contiguous: 0 to 13 are splitters, 14 to 24 video and 25 to 34 audio.
TEST(FilterChoice, TheThirtyFiveKeysInTheirFixedOrder) {
  const char* expected[] = {
      "SplitterAVI", "SplitterMPEG1", "SplitterMPEG2PS", "SplitterMPEG2TS", "SplitterBDAV", "SplitterMP4",
      "SplitterMOV", "SplitterMKV", "SplitterWebM", "SplitterASF", "SplitterFLV", "SplitterRM", "SplitterOGG",
      "SplitterAudio", "VideoH265", "VideoH264", "VideoVP9", "VideoXVID", "VideoDIVX", "VideoVC1", "VideoWMV",
      "VideoMPEG1", "VideoMPEG2", "VideoMJPEG", "VideoRealV", "AudioAC3", "AudioDTS", "AudioMP3", "AudioMP12",
      "AudioAAC", "AudioWMA", "AudioLPCM", "AudioVorbis", "AudioOpus", "AudioFLAC"};
  const auto& keys = FormatKeys();
  // The loop runs to kFormatKeyCount and indexes expected with it, so a new key needs its name
  // added above at the same position.
  for (int i = 0; i < kFormatKeyCount; ++i) {
    EXPECT_STREQ(keys[i].name, expected[i]) << i;
    const FilterGroup g = i < kFirstVideoKey ? FilterGroup::Splitter
                          : i < kFirstAudioKey ? FilterGroup::Video : FilterGroup::Audio;
    EXPECT_EQ(keys[i].group, g) << i;
  }
  EXPECT_EQ(ListForVideoType(kVideoTypeH265), 14);
  EXPECT_EQ(ListForVideoType(kVideoTypeReal), 24);
  EXPECT_EQ(ListForAudioType(kAudioTypeAc3), 25);
  EXPECT_EQ(ListForAudioType(kAudioTypeFlac), 34);
  // Video and audio types are numbered apart: H264 is 1, while the audio types tested below lie
  // between 901 and 910. A video type handed to the audio lookup therefore finds no list.
  EXPECT_EQ(ListForAudioType(kVideoTypeH264), -1);
}

// Position 0 is the chosen entry; position n from 1 up is the nth entry once the chosen one is
// left out. With entry 2 chosen the rest are {A}, {B}, {C}, so n = 3 gives {C} and n = 4 runs off
// the end and gives empty. With chosen = -1 nothing is left out, so n = 1 gives {A}. A negative n
// acts like 0.
TEST(FilterChoice, ChoiceTextTable) {
  const QStringList list{"{A}", "{B}", kDefault, "{C}"};
  struct Case {
    int chosen, n;
    const char* want;
  } cases[] = {
      {0, 0, "{A}"}, {1, 0, "{B}"}, {2, 0, ""},  // the default entry answers empty
      {2, 1, "{A}"}, {2, 2, "{B}"}, {2, 3, "{C}"}, {2, 4, ""},
      {0, 1, "{B}"}, {0, 2, ""},     // an alternative that is the default entry
      {-1, 0, ""},  {4, 0, ""},  {-1, 1, "{A}"}, {0, -3, "{A}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChoiceText(list, c.chosen, c.n), QString::fromLatin1(c.want)) << c.chosen << "/" << c.n;
  // With nothing in the list, entry 0 is already out of range and the answer is empty.
  EXPECT_EQ(ChoiceText({}, 0, 0), QString());
}

// The subkind matters where one kind covers several keys: kind 8 gives SplitterMPEG2TS for 100801
// and 100805 but SplitterBDAV for 100804. Kinds 10 and 11 share one key. A subkind's digits do not
// follow from its kind: kind 6 goes with 100501 and 100502.
TEST(FilterChoice, ContainerKindsToSplitterKeys) {
  struct Case {
    int32_t kind, sub;
    const char* key;
  } cases[] = {
      {1, 0, "SplitterAVI"},         {3, 100301, "SplitterMPEG1"}, {3, 100302, "SplitterMPEG2PS"},
      {8, 100801, "SplitterMPEG2TS"}, {8, 100805, "SplitterMPEG2TS"}, {8, 100804, "SplitterBDAV"},
      {7, 100701, "SplitterMP4"},    {7, 100703, "SplitterMP4"},   {7, 100704, "SplitterMOV"},
      {6, 100501, "SplitterMKV"},    {6, 100502, "SplitterWebM"},  {2, 0, "SplitterASF"},
      {9, 0, "SplitterFLV"},         {5, 0, "SplitterRM"},         {4, 0, "SplitterOGG"},
      {10, 0, "SplitterAudio"},      {11, 0, "SplitterAudio"},
  };
  for (const Case& c : cases) {
    const int list = ListForMediaKind(c.kind, c.sub);
    // Stops here on a failed lookup, since the next line would use -1 as an index.
    ASSERT_GE(list, 0) << c.kind;
    EXPECT_STREQ(FormatKeys()[list].name, c.key) << c.kind << "/" << c.sub;
  }
  EXPECT_EQ(ListForMediaKind(-1, -1), -1);
  EXPECT_EQ(ListForMediaKind(255, 0), -1);
}

// Subtypes come in two forms: a code or format number placed in a GUID by FourCCGuid, and the
// fixed MEDIASUBTYPE values. The whole code has to match, so 'DVC ' gives 2 while 'DVCX' gives -1.
TEST(FilterChoice, VideoAndAudioTypesOfSubtypes) {
  struct V {
    GUID g;
    int32_t type;
  } video[] = {
      {FourCCGuid(MakeFourCC('x', 'v', 'i', 'd')), 2},  // lower case folds
      {FourCCGuid(MakeFourCC('D', 'V', 'C', ' ')), 2},  // the blank is part of the code
      {FourCCGuid(MakeFourCC('D', 'V', 'R', ' ')), 7},
      {FourCCGuid(MakeFourCC('D', 'V', 'C', 'X')), -1},
      {FourCCGuid(MakeFourCC('a', 'v', 'c', '1')), 1},
      {FourCCGuid(MakeFourCC('H', 'V', 'C', '1')), 10},
      {FourCCGuid(MakeFourCC('v', 'p', '9', '0')), 11},
      {FourCCGuid(MakeFourCC('D', 'X', '5', '0')), 3},
      {FourCCGuid(MakeFourCC('M', 'J', 'P', 'G')), 8},
      {FourCCGuid(MakeFourCC('R', 'V', '4', '0')), 9},
      {FourCCGuid(MakeFourCC('W', 'M', 'V', '3')), 5},
      {FourCCGuid(MakeFourCC('Z', 'M', 'P', '4')), 2},
      {MEDIASUBTYPE_MPEG1Payload, 6},
      {MEDIASUBTYPE_MPEG2_VIDEO, 7},
      {GUID_NULL, -1},
  };
  for (const V& v : video) EXPECT_EQ(VideoTypeOfSubtype(v.g), v.type) << GuidToString(v.g);

  // The second argument can change the answer for one subtype: 0x0001 gives 907 with true and -1
  // with false. 0x0163 and 0x0164 are neighbours with different answers, so a match that is off by
  // one shows up here.
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(0x0001), true), 907);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(0x0001), false), -1);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(0x0163), true), -1);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(0x0164), true), 906);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(0x2000), false), 901);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(0x00FF), false), 905);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(MakeFourCC('A', 'D', 'T', 'S')), false), 905);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(MakeFourCC('O', 'P', 'U', 'S')), false), 909);
  EXPECT_EQ(AudioTypeOfSubtype(FourCCGuid(0xF1AC), false), 910);
  EXPECT_EQ(AudioTypeOfSubtype(MEDIASUBTYPE_MPEG1Payload, false), 904);
  EXPECT_EQ(AudioTypeOfSubtype(GUID_NULL, true), -1);
}

// Takes one object through empty, filled, chosen and invalidated. Later checks rely on the state
// left by earlier steps, so the order matters.
TEST(FilterChoice, FirstUpdateStoresFirstEntriesAndQueriesFollowTheChoice) {
  test::IsolatedEnv env;
  SDXFilterManualLinkClass fc;
  EXPECT_TRUE(fc.IsChangedElsewhere());  // -9999 forces the first fill
  EXPECT_EQ(fc.ReadInt("LastChangeCode"), -1);  // a missing integer reads -1
  // Before any fill every known key has no candidates and answers empty.
  EXPECT_FALSE(fc.HasVideoCandidates(kVideoTypeH264));
  // An unknown type or container kind counts as having candidates; false is kept for a format that
  // has a key but nothing to offer.
  EXPECT_TRUE(fc.HasVideoCandidates(-1));
  EXPECT_TRUE(fc.HasSplitterCandidates(255, 0));

  fc.BeginUpdate();
  const int h264 = ListForVideoType(kVideoTypeH264);
  fc.SetCandidates(h264, {"{AAAAAAAA-0000-0000-0000-000000000001}", "{BBBBBBBB-0000-0000-0000-000000000002}", kDefault});
  // A list holding the default entry alone is stored like another, yet does not count as having
  // candidates, as the SplitterAVI checks below show.
  fc.SetCandidates(0, {kDefault});
  fc.EndUpdate();
  EXPECT_EQ(fc.ReadText("VideoH264"), "{AAAAAAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(fc.ReadText("SplitterAVI"), kDefault);
  EXPECT_FALSE(fc.HasSplitterCandidates(1, 0));
  EXPECT_TRUE(fc.HasVideoCandidates(kVideoTypeH264));

  int32_t type = 0;
  EXPECT_EQ(fc.GetVideoChoiceForSubtype(&type, 0, FourCCGuid(MakeFourCC('a', 'v', 'c', '1'))),
            "{AAAAAAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(type, kVideoTypeH264);
  EXPECT_EQ(fc.GetVideoChoiceForSubtype(&type, 1, FourCCGuid(MakeFourCC('a', 'v', 'c', '1'))),
            "{BBBBBBBB-0000-0000-0000-000000000002}");
  // A subtype without a type overwrites the earlier value with -1, besides answering empty.
  EXPECT_EQ(fc.GetVideoChoiceForSubtype(&type, 0, GUID_NULL), QString());
  EXPECT_EQ(type, -1);
  // A list of another group answers nothing.
  EXPECT_EQ(fc.GetAudioChoice(h264, 0), QString());
  EXPECT_EQ(fc.GetSplitterChoice(h264, 0), QString());

  // Entry 2 is the default, so the settings hold its text while position 0 answers empty. Position
  // 1 now gives the first entry, because the chosen one is left out of the count.
  fc.SaveChoice(h264, 2);
  EXPECT_EQ(fc.ReadText("VideoH264"), kDefault);
  EXPECT_EQ(fc.GetVideoChoice(h264, 0), QString());
  EXPECT_EQ(fc.GetVideoChoice(h264, 1), "{AAAAAAAA-0000-0000-0000-000000000001}");
  // A save by this object does not look like an outside change; Invalidate makes it look like one.
  EXPECT_FALSE(fc.IsChangedElsewhere());
  fc.Invalidate();
  EXPECT_TRUE(fc.IsChangedElsewhere());
}

// The AAC text differs from entry 1 just in letter case and still selects it. The MP3 text names a
// filter that is not in the list, so entry 0 is chosen in memory while the stored text stays,
// ready to match if that filter returns.
TEST(FilterChoice, StoredChoiceIsRestoredIgnoringCaseAndAMissingOneIsNotRewritten) {
  test::IsolatedEnv env;
  SDXFilterManualLinkClass fc;
  fc.WriteText("AudioAAC", "{bbbbbbbb-0000-0000-0000-000000000002}");
  fc.WriteText("AudioMP3", "{CCCCCCCC-0000-0000-0000-000000000003}");
  fc.WriteInt("RecmdFilterFlag", 0);
  const QStringList list{"{AAAAAAAA-0000-0000-0000-000000000001}", "{BBBBBBBB-0000-0000-0000-000000000002}", kDefault};
  fc.SetCandidates(ListForAudioType(kAudioTypeAac), list);
  fc.SetCandidates(ListForAudioType(kAudioTypeMp3), list);
  EXPECT_EQ(fc.Chosen(ListForAudioType(kAudioTypeAac)), 1);
  EXPECT_EQ(fc.Chosen(ListForAudioType(kAudioTypeMp3)), 0);
  EXPECT_EQ(fc.ReadText("AudioMP3"), "{CCCCCCCC-0000-0000-0000-000000000003}");
}

TEST(FilterChoice, AChoiceSavedByOneProcessIsReadByAnother) {
  test::IsolatedEnv env;
  SDXFilterManualLinkClass mine;
  const int mkv = ListForMediaKind(6, 100501);
  const QStringList list{"{11111111-0000-0000-0000-000000000001}", "{22222222-0000-0000-0000-000000000002}", kDefault};
  mine.BeginUpdate();
  mine.SetCandidates(mkv, list);
  mine.EndUpdate();
  // Fork gives the child its own copy of this value, which it compares with its new stamp.
  const int32_t before = mine.ChangeCode;
  EXPECT_FALSE(mine.IsChangedElsewhere());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child has to leave through _exit: returning would run the rest of the test in a second
  // process, and exit would run handlers and flush buffers inherited from the parent.
  if (child == 0) {
    SDXFilterManualLinkClass other;
    other.SetCandidates(mkv, list);
    other.SaveChoice(mkv, 1);
    // Make sure the stamp differs even within one millisecond of ours.
    if (other.ChangeCode == before) other.WriteInt("LastChangeCode", before + 1);
    _exit(0);
  }
  int status = 0;
  // The wait also orders the two sides: the parent looks at the settings after the child has
  // finished writing.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_TRUE(mine.IsChangedElsewhere());
  // The refill matches the stored text against the list, which yields the child's entry 1, and
  // brings the change code up to date, so the last check is false.
  mine.BeginUpdate();
  mine.SetCandidates(mkv, list);
  mine.EndUpdate();
  EXPECT_EQ(mine.Chosen(mkv), 1);
  EXPECT_EQ(mine.GetSplitterChoice(mkv, 0), "{22222222-0000-0000-0000-000000000002}");
  EXPECT_FALSE(mine.IsChangedElsewhere());
}

TEST(FilterChoice, ContainerKindIsCachedByPathSizeAndTime) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const QString path = QString::fromStdString(dir.path() + "/a.media");
  // The sample rates differ so that the sizes do too: 0.2 s of 16-bit mono is 3200 bytes at 8000
  // Hz and 4410 at 11025 Hz, plus the container. The copies can then be told apart even if their
  // times are equal.
  const std::string mkv = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.2", "-c:a", "pcm_s16le"}, "mkv");
  const std::string flv = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=11025:duration=0.2", "-c:a", "pcm_s16le"}, "flv");
  ASSERT_FALSE(mkv.empty());
  ASSERT_FALSE(flv.empty());
  QFile::copy(QString::fromStdString(mkv), path);
  SDXFilterManualLinkClass fc;
  fc.SetCandidates(ListForMediaKind(6, 100501), {"{11111111-0000-0000-0000-000000000001}", kDefault});
  fc.SetCandidates(ListForMediaKind(9, 0), {"{99999999-0000-0000-0000-000000000009}", kDefault});
  EXPECT_EQ(fc.GetSplitterChoiceForFile(path, 0), "{11111111-0000-0000-0000-000000000001}");
  EXPECT_EQ(fc.GetSplitterChoiceForFile(path, 1), QString());
  // Two queries but one read: the second asked for another position of the same, unchanged file.
  EXPECT_EQ(fc.ContainerReads(), 1);

  // The same name now holds another container (and another size).
  QFile::remove(path);
  // QFile::copy does not overwrite, so the old file has to be removed first.
  QFile::copy(QString::fromStdString(flv), path);
  EXPECT_EQ(fc.GetSplitterChoiceForFile(path, 0), "{99999999-0000-0000-0000-000000000009}");
  EXPECT_EQ(fc.ContainerReads(), 2);
  EXPECT_EQ(fc.GetSplitterChoiceForFile(QString::fromStdString(dir.path() + "/missing"), 0), QString());
}

TEST(FilterChoice, RegistryLookupsOfUnknownAndMissingFilters) {
  test::IsolatedEnv env;
  EXPECT_EQ(GetFilterNameFromClsid("{12345678-1234-1234-1234-123456789ABC}"), QString());
  EXPECT_EQ(GetFilterFileFromClsid("not a clsid"), QString());
  EXPECT_FALSE(IsFilterInstalled(QString()));
  EXPECT_FALSE(IsFilterInstalled(QString::fromLatin1(kSubtitleFilterClsid)));
  SDXFilterManualLinkClass fc;
  EXPECT_FALSE(fc.IsDirectVobSubInstalled());
}


// Each update switches on the formats of the splitter and decoders in their
// own settings, whatever was stored there, and only for a filter that is
// installed.
TEST(FilterChoice, UpdateSwitchesTheFormatsOfInstalledFiltersOn) {
  test::IsolatedEnv env;
  const QString splitterKey = QStringLiteral("Software\\LAV\\Splitter\\Formats");
  const QString audioKey = QStringLiteral("Software\\LAV\\Audio\\Formats");
  {
    // Stores 0 for mp4 to show that the update overwrites an existing value. The block ends this
    // key object's life before the update runs.
    SettingsKey k;
    ASSERT_TRUE(k.Open(SettingsRoot::CurrentUser, splitterKey, true));
    ASSERT_TRUE(k.WriteDword(QStringLiteral("mp4"), 0));
  }
  FilterRegistration reg;
  GuidFromString(kLavSplitterClsid, &reg.clsid);
  reg.name = QStringLiteral("Splitter");
  // The creator fails on purpose: the switches have to follow from the registration, without a
  // working instance.
  RegisterBuiltInFilter(reg, QString(), [](IBaseFilter**) { return E_NOTIMPL; });
  SDXFilterManualLinkClass fc;
  fc.BeginUpdate();
  fc.EndUpdate();
  // Done before the assertions below, so a failing one cannot leave the filter registered for
  // later tests.
  UnregisterBuiltInFilter(reg.clsid);
  SettingsKey k;
  ASSERT_TRUE(k.Open(SettingsRoot::CurrentUser, splitterKey, false));
  for (const char* name : {"asf", "avi", "mpeg", "mpegts", "mp4", "matroska", "ogg", "rm", "flv"}) {
    uint32_t v = 0;
    EXPECT_TRUE(k.ReadDword(QLatin1String(name), &v) && v == 1) << name;
  }
  // The audio decoder is not installed in this process: its switches stay unwritten.
  EXPECT_FALSE(k.Open(SettingsRoot::CurrentUser, audioKey, false));
}

}  // namespace
}  // namespace orv
