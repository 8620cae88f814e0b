#include "filters/FilterCandidates.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QUuid>

#include "filters/FileVersionInfo.h"
#include "filters/FilterChoice.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/gst/GstElementFilters.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

const QString kDefault = QString::fromLatin1(kDirectShowDefault);

int Key(const char* name) {
  for (int i = 0; i < kFormatKeyCount; ++i)
    if (QLatin1String(FormatKeys()[i].name) == QLatin1String(name)) return i;
  return -1;
}

QStringList Clsids(const std::vector<FilterCandidate>& list) {
  QStringList out;
  for (const FilterCandidate& c : list) out << c.clsid;
  return out;
}

// A filter of this process with one input pin of the given type.
struct ScopedFilter {
  ScopedFilter(const char* clsid, const char* name, GUID major, GUID subtype, uint32_t merit = MERIT_NORMAL) {
    GuidFromString(clsid, &reg.clsid);
    reg.name = QString::fromLatin1(name);
    reg.merit = merit;
    RegFilterPin in;
    in.types.push_back({major, subtype});
    reg.pins.push_back(in);
    RegisterBuiltInFilter(reg, QString(), [](IBaseFilter**) { return E_NOTIMPL; });
  }
  ~ScopedFilter() { UnregisterBuiltInFilter(reg.clsid); }
  FilterRegistration reg;
};

const GUID kAsfStream = [] {
  GUID g{};
  GuidFromString("{3DB80F90-9412-11D1-ADED-0000F8754B99}", &g);
  return g;
}();

TEST(FilterCandidates, NamesAndClassIdsEachGroupRefuses) {
  struct Case {
    const char* key;
    const char* name;
    const char* clsid;
    bool accepted;
  } cases[] = {
      {"SplitterMKV", "Matroska Muxer", "{00000001-0000-0000-0000-000000000000}", false},
      {"SplitterMKV", "Matroska Demuxer", "{00000001-0000-0000-0000-000000000000}", true},
      {"SplitterMKV", "TheMuxer", "{00000001-0000-0000-0000-000000000000}", true},  // no blank before it
      {"SplitterMKV", "Video Decoder", "{00000001-0000-0000-0000-000000000000}", false},
      {"SplitterMKV", "Some Encoder", "{00000001-0000-0000-0000-000000000000}", false},
      {"SplitterMKV", "x decoder", "{00000001-0000-0000-0000-000000000000}", true},  // the search keeps case
      {"VideoH264", "Video Decoder", "{00000001-0000-0000-0000-000000000000}", true},
      {"VideoH264", "TheMuxer", "{00000001-0000-0000-0000-000000000000}", false},
      {"AudioAAC", "AAC Encoder", "{00000001-0000-0000-0000-000000000000}", false},
      // Class ids every splitter refuses, and those of one key only.
      {"SplitterAVI", "A", "{DEE56715-7081-4D57-91A7-984AE2712268}", false},
      {"SplitterMPEG1", "A", "{136DCBF5-3874-4B70-AE3E-15997D6334F7}", false},
      {"SplitterAVI", "A", "{136DCBF5-3874-4B70-AE3E-15997D6334F7}", true},
      {"SplitterBDAV", "A", "{731B8592-4001-46D4-B1A5-33EC792B4501}", false},
      {"SplitterMOV", "A", "{D3D9D58B-45B5-48AB-B199-B8C40560AEC7}", false},
      {"VideoH264", "A", "{78766964-0000-0010-8000-00AA00389B71}", false},
      {"VideoH265", "A", "{78766964-0000-0010-8000-00AA00389B71}", true},
      {"VideoMPEG2", "A", "{212690FB-83E5-4526-8FD7-74478B7939CD}", false},
      {"AudioWMA", "A", "{22E24591-49D0-11D2-BB50-006008320064}", false},
      {"AudioFLAC", "A", "{22E24591-49D0-11D2-BB50-006008320064}", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AcceptCandidate(Key(c.key), QString::fromLatin1(c.name), QString::fromLatin1(c.clsid)), c.accepted)
        << c.key << " / " << c.name << " / " << c.clsid;
}

TEST(FilterCandidates, FixedCandidatesPreferencesAndTheWmvDecoderGeneration) {
  InstalledOutsideFilters none;
  // Nothing installed: the ASF key still offers the ASF Reader, on top.
  std::vector<FilterCandidate> asf{{"Other", "{00000009-0000-0000-0000-000000000000}"}};
  AddFixedCandidates(Key("SplitterASF"), none, &asf);
  OrderCandidates(Key("SplitterASF"), 0, &asf);
  EXPECT_EQ(asf.front().name, "ASF Reader");

  // LAV Splitter already listed (other letter case) is not added again, and
  // goes to the top of the MP4 list; Haali follows, then the rest.
  InstalledOutsideFilters all;
  all.lavSplitter = all.haali = all.nero = true;
  std::vector<FilterCandidate> mp4{{"Other", "{00000009-0000-0000-0000-000000000000}"},
                                   {"LAV", QString::fromLatin1(kLavSplitterClsid).toLower()}};
  AddFixedCandidates(Key("SplitterMP4"), all, &mp4);
  OrderCandidates(Key("SplitterMP4"), 0, &mp4);
  EXPECT_EQ(mp4.size(), 4u);
  EXPECT_EQ(mp4[0].name, "LAV");
  EXPECT_EQ(mp4[1].name, "Haali Media Splitter (AR)");
  EXPECT_EQ(mp4[2].name, "Other");
  EXPECT_EQ(mp4[3].name, "Nero MP4 Splitter");

  // A preferred class id that is not listed takes no place: in the MPEG-1
  // list LAV Splitter moves to index 0 when the first preference is absent.
  std::vector<FilterCandidate> mpeg1{{"X", "{00000009-0000-0000-0000-000000000000}"},
                                     {"Y", "{DC257063-045F-4BE2-BD5B-E12279C464F0}"}};
  AddFixedCandidates(Key("SplitterMPEG1"), all, &mpeg1);
  OrderCandidates(Key("SplitterMPEG1"), 0, &mpeg1);
  EXPECT_EQ(Clsids(mpeg1), (QStringList{kLavSplitterClsid, "{DC257063-045F-4BE2-BD5B-E12279C464F0}",
                                        "{00000009-0000-0000-0000-000000000000}"}));

  // The VC-1 list and the generation of the WMV decoder object.
  const QString lavv = QString::fromLatin1(kLavVideoClsid);
  const QString dmo = QString::fromLatin1(kWmvDmoClsid);
  struct Gen {
    int32_t generation;
    QStringList want;
  } gens[] = {
      {13, {dmo, lavv, "{008BAC12-FBAF-497B-9670-BC6F6FBAE2C4}", "{04FE9017-F873-410E-871E-AB91661A4EF7}"}},
      {11, {lavv, "{008BAC12-FBAF-497B-9670-BC6F6FBAE2C4}", "{04FE9017-F873-410E-871E-AB91661A4EF7}", dmo}},
      {0, {lavv, "{008BAC12-FBAF-497B-9670-BC6F6FBAE2C4}", "{04FE9017-F873-410E-871E-AB91661A4EF7}"}},
  };
  for (const Gen& g : gens) {
    InstalledOutsideFilters in;
    in.wmvDmo = true;
    in.wmvDmoGeneration = g.generation;
    std::vector<FilterCandidate> vc1{{"B", "{04FE9017-F873-410E-871E-AB91661A4EF7}"},
                                     {"A", "{008BAC12-FBAF-497B-9670-BC6F6FBAE2C4}"},
                                     {"L", lavv}};
    AddFixedCandidates(Key("VideoVC1"), in, &vc1);
    OrderCandidates(Key("VideoVC1"), g.generation, &vc1);
    EXPECT_EQ(Clsids(vc1), g.want) << g.generation;
  }

  struct Version {
    const char* text;
    bool win8;
    int32_t generation;
  } versions[] = {
      {" 11.0.5721.5145 (WMP_11.061018-2006) ", false, 11}, {"6.1.7140.0 (win7_rtm.090710-1945)", false, 12},
      {"10.0.1 (WinBuild.160101.0800)", true, 12},          {"12.0.7600.16385 (win9_rtm)", false, 13},
      {"12.0.1 (wmp_12.1)", false, 12},                     {"13.0.1 (WMP_13.x)", false, 13},
      {"1.0", false, 0},
  };
  for (const Version& v : versions)
    EXPECT_EQ(WmvDmoGenerationOf(QString::fromLatin1(v.text), v.win8), v.generation) << v.text;
}

TEST(FilterCandidates, UpdateFillsCombosFromTheRegistryAndRestoresTheChoice) {
  test::IsolatedEnv env;
  int argc = 0;
  QApplication app(argc, nullptr);
  // Our own splitter takes every stream; a muxer and another splitter take ASF.
  ScopedFilter ours("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}", "Media Splitter", MEDIATYPE_Stream, GUID_NULL,
                    MERIT_PREFERRED);
  ScopedFilter muxer("{00000001-1111-2222-3333-444444444444}", "ASF Muxer", MEDIATYPE_Stream, kAsfStream);
  ScopedFilter other("{00000002-1111-2222-3333-444444444444}", "Other ASF Splitter", MEDIATYPE_Stream, kAsfStream);
  ScopedFilter decoder("{00000003-1111-2222-3333-444444444444}", "H264 Decoder", MEDIATYPE_Video,
                       MEDIASUBTYPE_AVC1);

  SDXFilterManualLinkClass fc;
  // The last update saw our splitter (under the LAV Splitter's class id) and
  // no other recommended filter, so no group is forced back to entry 0.
  fc.WriteInt("RecmdFilterFlag", 1);
  fc.WriteText("SplitterFLV", "{DEADBEEF-0000-0000-0000-000000000000}");  // no longer a candidate
  QComboBox asf, flv, h264, wrong;
  int changes = 0;
  for (QComboBox* c : {&asf, &flv, &h264})
    QObject::connect(c, &QComboBox::currentIndexChanged, [&changes] { ++changes; });

  fc.FillSplitterCombo(&asf, Key("SplitterASF"));  // outside an update: nothing
  EXPECT_EQ(asf.count(), 0);

  fc.BeginUpdate();
  fc.FillSplitterCombo(&asf, Key("SplitterASF"));
  fc.FillSplitterCombo(&flv, Key("SplitterFLV"));
  fc.FillVideoCombo(&h264, Key("VideoH264"));
  fc.FillVideoCombo(&wrong, Key("SplitterAVI"));  // a list of another group
  fc.EndUpdate();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(wrong.count(), 0);

  QStringList asfItems;
  for (int i = 0; i < asf.count(); ++i) asfItems << asf.itemText(i);
  // The ASF Reader first (preferred, and our splitter holds the LAV Splitter's
  // class id so it comes second), the refused muxer missing, the default last.
  QStringList want{"ASF Reader", "Media Splitter", "Other ASF Splitter"};
  const CLSID asfdemux = GstElementClsid("asfdemux");
  if (IsFilterInstalled(asfdemux)) want << FilterDisplayName(asfdemux);  // below our own filters
  want << kDefault;
  EXPECT_EQ(asfItems, want);
  EXPECT_EQ(asf.currentIndex(), 0);
  EXPECT_EQ(fc.ReadText("SplitterASF"), QString::fromLatin1(kAsfReaderClsid));
  EXPECT_EQ(fc.GetSplitterChoice(Key("SplitterASF"), 1), QString::fromLatin1(kLavSplitterClsid));

  // The stored FLV choice is gone: entry 0 is chosen, the store keeps the text.
  EXPECT_EQ(flv.itemText(0), "Media Splitter");
  EXPECT_EQ(flv.currentIndex(), 0);
  EXPECT_EQ(fc.ReadText("SplitterFLV"), "{DEADBEEF-0000-0000-0000-000000000000}");
  EXPECT_EQ(h264.itemText(0), "H264 Decoder");

  // The user's pick is stored; Recommend goes back to entry 0 without a signal.
  flv.setCurrentIndex(flv.count() - 1);
  fc.SaveChoice(&flv, Key("SplitterFLV"));
  EXPECT_EQ(fc.ReadText("SplitterFLV"), kDefault);
  EXPECT_EQ(fc.GetSplitterChoice(Key("SplitterFLV"), 0), QString());
  changes = 0;
  fc.ResetCombo(&flv, Key("SplitterFLV"));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(fc.ReadText("SplitterFLV"), QString::fromLatin1(kLavSplitterClsid));
}

TEST(FilterCandidates, GStreamerElementsAreCandidatesUnderStableClassIds) {
  test::IsolatedEnv env;
  const CLSID qt = GstElementClsid("qtdemux");
  EXPECT_EQ(qt, GstElementClsid("qtdemux"));
  EXPECT_NE(qt, GstElementClsid("matroskademux"));
  const QUuid expected = QUuid::createUuidV5(QUuid(QStringLiteral("{6b2f1d0e-4c7a-4f3b-9e21-8d5a3c7f0b19}")),
                                             QStringLiteral("gstreamer-element:qtdemux"));
  EXPECT_EQ(QString::fromStdString(GuidToString(qt)), expected.toString(QUuid::WithBraces).toUpper());
  EXPECT_EQ(GstElementOfClsid(qt), "qtdemux");

  ASSERT_GT(RegisterGstElementFilters(), 0);
  const QString qtText = QString::fromStdString(GuidToString(qt)).toUpper();
  QStringList mp4;
  for (const FilterCandidate& c : EnumerateCandidates(Key("SplitterMP4"))) mp4 << c.clsid;
  EXPECT_TRUE(mp4.contains(qtText));
  EXPECT_FALSE(Clsids(EnumerateCandidates(Key("SplitterMKV"))).contains(qtText));
  EXPECT_TRUE(Clsids(EnumerateCandidates(Key("SplitterMKV")))
                  .contains(QString::fromStdString(GuidToString(GstElementClsid("matroskademux"))).toUpper()));

  // The plugin file answers with the plugin's own version strings.
  const QString file = GetFilterFileFromClsid(qtText);
  ASSERT_FALSE(file.isEmpty());
  EXPECT_TRUE(IsFilterInstalled(qtText));
  SFileVerIf ver;
  ASSERT_TRUE(ver.Read(file));
  EXPECT_FALSE(ver.FileVersion.isEmpty());
  EXPECT_EQ(ver.OriginalFilename, QFileInfo(file).fileName());
}

TEST(FilterCandidates, VersionReaderExpandsEnvironmentReferencesAndRefusesForeignFiles) {
  test::IsolatedEnv env;
  env.set("ORV_TEST_DIR", "/some/where");
  EXPECT_EQ(ExpandEnvironmentReferences("%ORV_TEST_DIR%/x.so"), "/some/where/x.so");
  EXPECT_EQ(ExpandEnvironmentReferences("100% %NOT_SET_ANYWHERE%/y"), "100% %NOT_SET_ANYWHERE%/y");
  EXPECT_EQ(ExpandEnvironmentReferences("a%ORV_TEST_DIR%%ORV_TEST_DIR%"), "a/some/where/some/where");
  // A long value expands in full (no fixed buffer).
  const std::string longValue(2000, 'd');
  env.set("ORV_LONG", longValue);
  EXPECT_EQ(ExpandEnvironmentReferences("%ORV_LONG%").size(), 2000);

  test::TempDir dir;
  const std::string plain = dir.path() + "/plain.bin";
  FILE* f = fopen(plain.c_str(), "wb");
  fputs("no version here", f);
  fclose(f);
  SFileVerIf ver;
  ver.ProductName = "stale";
  EXPECT_FALSE(ver.Read(QString::fromStdString(plain)));
  EXPECT_TRUE(ver.ProductName.isEmpty());
  EXPECT_FALSE(ver.Read(QString()));

  // A filter built into the program names the program's file, whose version
  // strings are the product's.
  ScopedFilter ours("{5C0A0D30-0001-0002-0102-030405060708}", "Own Filter", MEDIATYPE_Video, GUID_NULL);
  const QString file = GetFilterFileFromClsid("{5C0A0D30-0001-0002-0102-030405060708}");
  EXPECT_EQ(file, QFileInfo("/proc/self/exe").symLinkTarget());
  ASSERT_TRUE(ver.Read(file));
  EXPECT_EQ(ver.ProductName, "Orv Editor");
  EXPECT_FALSE(ver.FileVersion.isEmpty());
}

}  // namespace
}  // namespace orv
