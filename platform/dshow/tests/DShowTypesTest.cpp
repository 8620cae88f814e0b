/*
 * Checks the media type helpers, the filter registry and the window message queue against fixed
 * values. The type tests compare GUID text, ownership of format blocks and the place of the bitmap
 * header inside them. The registry tests write registrations through the public calls and read
 * them back with queries, watching a read counter and the settings file to see when stored data is
 * loaded again. The message test posts to Qt objects by handle and pumps the event loop by hand,
 * so delivery happens at a known point.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/WindowMessages.h"
#include "platform/SettingsStore.h"
#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

// The returned type borrows the vector's memory. The vector must outlive it and keep its size, and
// the type must not go to FreeMediaType, which would release memory it does not own.
AM_MEDIA_TYPE TypeWithBlock(const GUID& format, std::vector<uint8_t>& block) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.formattype = format;
  mt.cbFormat = static_cast<uint32_t>(block.size());
  mt.pbFormat = block.data();
  return mt;
}

// The first group holds the four characters as a little-endian number: N, V, 1, 2 are 4E 56 31 32
// and read 3231564E. PCM has its wave format tag, 1, in the same place.
TEST(DShowTypes, GuidsHaveTheirRegistryText) {
  EXPECT_EQ(GuidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_NV12), "{3231564E-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_YUY2), "{32595559-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_PCM), "{00000001-0000-0010-8000-00AA00389B71}");
  EXPECT_TRUE(IsRgbSubtype(MEDIASUBTYPE_RGB24));
  EXPECT_FALSE(IsRgbSubtype(MEDIASUBTYPE_YV12));
}

TEST(DShowTypes, CopyDuplicatesTheBlockAndFreeReleasesIt) {
  std::vector<uint8_t> block(88, 0);
  // One byte differs from zero, so that the comparison below can tell a real copy from a block
  // that was merely allocated and cleared.
  block[48] = 40;
  AM_MEDIA_TYPE src = TypeWithBlock(FORMAT_VideoInfo, block);
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(CopyMediaType(&copy, &src), S_OK);
  ASSERT_NE(copy.pbFormat, src.pbFormat);
  EXPECT_EQ(std::memcmp(copy.pbFormat, block.data(), 88), 0);
  FreeMediaType(copy);
  // Pointer and size are both reset, so the struct does not keep pointing at released memory.
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
  // Here the struct itself is on the heap too, so it needs DeleteMediaType; FreeMediaType would
  // release only the block.
  AM_MEDIA_TYPE* heap = CreateMediaType(&src);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->cbFormat, 88u);
  DeleteMediaType(heap);
}

// The bitmap header lies at 48 in VideoInfo and at 72 in VideoInfo2 and
// MPEG-2 blocks; a block below its minimum size has none.
// A type handed its own format block, or a part of it, keeps the bytes.
TEST(DShowTypes, SetFormatFromItsOwnBlockKeepsTheBytes) {
  CMediaType type;
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(type.SetFormat(bytes.data(), uint32_t(bytes.size())));
  // Source and destination are the same block. Releasing the old block before copying would read
  // freed memory.
  ASSERT_TRUE(type.SetFormat(type.Format(), uint32_t(bytes.size())));
  EXPECT_EQ(std::vector<uint8_t>(type.Format(), type.Format() + 8), bytes);
  // The source starts inside the old block: bytes 5 to 8 must end up at the front of a format that
  // is now half as long.
  ASSERT_TRUE(type.SetFormat(type.Format() + 4, 4));
  EXPECT_EQ(std::vector<uint8_t>(type.Format(), type.Format() + 4), std::vector<uint8_t>({5, 6, 7, 8}));
}

TEST(DShowTypes, BitmapHeaderOffsetsAndMinimumSizes) {
  struct Case {
    GUID format;
    size_t size;
    ptrdiff_t offset;  // -1: none
  };
  // The bitmap header takes 40 bytes, so the minimum for VideoInfo is 48 + 40 = 88 and for
  // VideoInfo2 72 + 40 = 112. The MPEG blocks must be longer than the header's end. An audio block
  // has no bitmap header at any size, here 200.
  const Case cases[] = {{FORMAT_VideoInfo, 88, 48},   {FORMAT_VideoInfo, 87, -1},  {FORMAT_VideoInfo2, 112, 72},
                        {FORMAT_VideoInfo2, 111, -1}, {FORMAT_MPEG2Video, 136, 72}, {FORMAT_MPEG2Video, 135, -1},
                        {FORMAT_MPEGVideo, 96, 48},   {FORMAT_WaveFormatEx, 200, -1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> block(c.size, 0);
    AM_MEDIA_TYPE mt = TypeWithBlock(c.format, block);
    const BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
    if (c.offset < 0) {
      EXPECT_EQ(bih, nullptr) << GuidToString(c.format) << " " << c.size;
    } else {
      ASSERT_NE(bih, nullptr) << GuidToString(c.format) << " " << c.size;
      // The result points into the block itself, which is why the distance between the two
      // pointers is the offset.
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(bih) - block.data(), c.offset);
    }
  }
}

// The two class ids differ in the last byte only, so a lookup that compared less than the whole id
// would mix them up.
const CLSID kTestClsid{0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID kOtherClsid{0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST(FilterRegistry, RegistrationAppearsAndDisappears) {
  test::IsolatedEnv env;
  EXPECT_FALSE(FindFilter(kTestClsid).has_value());
  // The module only has to be a file that exists, since that is what decides whether a filter
  // counts as installed; nothing here loads it.
  ASSERT_EQ(RegisterComServer(kTestClsid, "Test Filter", "/bin/sh", "Both"), S_OK);
  FilterRegistration reg;
  reg.clsid = kTestClsid;
  reg.name = "Test Filter";
  reg.merit = MERIT_NORMAL;
  RegFilterPin in;
  in.name = "Input";
  in.types.push_back({MEDIATYPE_Video, MEDIASUBTYPE_NV12});
  RegFilterPin out;
  out.name = "Output";
  out.direction = PINDIR_OUTPUT;
  out.types.push_back({MEDIATYPE_Video, GUID_NULL});
  reg.pins = {in, out};
  ASSERT_EQ(RegisterFilter(reg), S_OK);
  ASSERT_EQ(RegisterFilter(reg), S_OK);  // replaces, no duplicate

  auto rec = FindFilter(kTestClsid);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->reg.name, "Test Filter");
  EXPECT_EQ(rec->reg.merit, MERIT_NORMAL);
  EXPECT_EQ(rec->file, "/bin/sh");
  EXPECT_TRUE(rec->installed);
  ASSERT_EQ(rec->reg.pins.size(), 2u);
  EXPECT_EQ(rec->reg.pins[1].direction, PINDIR_OUTPUT);
  EXPECT_EQ(FilterDisplayName(kTestClsid), "Test Filter");
  EXPECT_EQ(FilterModuleFile(kTestClsid), "/bin/sh");

  FilterQuery q;
  // One match despite two RegisterFilter calls. The YV12 query then finds nothing, because the
  // input pin names NV12.
  q.input = RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_NV12};
  EXPECT_EQ(EnumMatchingFilters(q).size(), 1u);
  q.input = RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_YV12};
  EXPECT_TRUE(EnumMatchingFilters(q).empty());
  // With the input type dropped, merit alone decides: MERIT_NORMAL lies below the minimum asked
  // for.
  q.input.reset();
  q.minMerit = MERIT_PREFERRED;
  EXPECT_TRUE(EnumMatchingFilters(q).empty());

  // The filter entry and the module entry are stored separately, so each has its own removal.
  ASSERT_EQ(UnregisterFilter(CLSID_LegacyAmFilterCategory, kTestClsid), S_OK);
  ASSERT_EQ(UnregisterComServer(kTestClsid), S_OK);
  EXPECT_FALSE(FindFilter(kTestClsid).has_value());
  EXPECT_EQ(UnregisterComServer(kTestClsid), S_OK);  // absent counts as removed
}

// A query reads the stored registrations once for as long as the settings
// stay as they were, and sees every change: a registration of this process,
// a removal, and a settings file another copy put in place.
TEST(FilterRegistry, QueriesFollowEveryChangeOfTheStoredRegistrations) {
  test::IsolatedEnv env;
  const auto registration = [](const CLSID& clsid, const char* name) {
    FilterRegistration reg;
    reg.clsid = clsid;
    reg.name = name;
    reg.merit = MERIT_NORMAL;
    RegFilterPin in;
    in.name = "Input";
    in.types.push_back({MEDIATYPE_Video, MEDIASUBTYPE_NV12});
    reg.pins = {in};
    return reg;
  };
  FilterQuery q;
  q.input = RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_NV12};
  ASSERT_EQ(RegisterComServer(kTestClsid, "First", "/bin/sh", "Both"), S_OK);
  ASSERT_EQ(RegisterComServer(kOtherClsid, "Second", "/bin/sh", "Both"), S_OK);
  ASSERT_EQ(RegisterFilter(registration(kTestClsid, "First")), S_OK);
  // The other class has a module entry but no filter entry yet, so it is not listed. The repeated
  // query must give the same answer as the first.
  ASSERT_EQ(EnumMatchingFilters(q).size(), 1u);
  EXPECT_EQ(EnumMatchingFilters(q).size(), 1u);
  const QString file = SettingsFilePath(SettingsRoot::CurrentUser);
  QFile before(file);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  // Keeps the settings file as it is with the first filter alone, to be put back after the
  // registrations have moved on.
  const QByteArray oneFilter = before.readAll();
  before.close();

  ASSERT_EQ(RegisterFilter(registration(kOtherClsid, "Second")), S_OK);
  EXPECT_EQ(EnumMatchingFilters(q).size(), 2u);
  ASSERT_EQ(UnregisterFilter(CLSID_LegacyAmFilterCategory, kTestClsid), S_OK);
  const auto left = EnumMatchingFilters(q);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].reg.name, "Second");

  // Another copy puts a file in place: the one of the first filter alone.
  const QString replacement = file + ".other";
  QFile other(replacement);
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  ASSERT_EQ(other.write(oneFilter), oneFilter.size());
  other.close();
  ASSERT_EQ(std::rename(replacement.toUtf8().constData(), file.toUtf8().constData()), 0);
  // The file was swapped by a rename, with no settings call that could announce it, so the query
  // has to notice the change from the file. The first filter is back and the second is gone.
  const auto now = EnumMatchingFilters(q);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].reg.name, "First");
}

// Writes to other parts of the settings (as a start-up makes them, one by
// one or in a batch) leave the registrations read; a change of a class key
// (here the module file of a registered filter) has them read again.
TEST(FilterRegistry, RegistrationsAreReadAgainOnlyWhenTheClassKeysChange) {
  test::IsolatedEnv env;
  FilterRegistration reg;
  reg.clsid = kTestClsid;
  reg.name = "Kept";
  reg.merit = MERIT_NORMAL;
  RegFilterPin in;
  in.name = "Input";
  in.types.push_back({MEDIATYPE_Video, MEDIASUBTYPE_NV12});
  reg.pins = {in};
  ASSERT_EQ(RegisterComServer(kTestClsid, "Kept", "/bin/sh", "Both"), S_OK);
  ASSERT_EQ(RegisterFilter(reg), S_OK);
  FilterQuery q;
  q.input = RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_NV12};
  ASSERT_EQ(EnumMatchingFilters(q).size(), 1u);
  // Taken after a query has loaded the registrations; from here on the counter may move only when
  // a class key changes.
  const uint64_t reads = detail::StoredRegistrationReads();
  SettingsKey other;
  ASSERT_TRUE(other.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Orv Editor"), true));
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(other.WriteDword(QStringLiteral("Start%1").arg(i), i));
    EXPECT_EQ(EnumMatchingFilters(q).size(), 1u);
  }
  {
    SettingsBatch batch(SettingsRoot::CurrentUser);
    ASSERT_TRUE(other.WriteDword(QStringLiteral("InBatch"), 1));
    // Queries while the batch is still open; the one after the block covers the state once it is
    // committed.
    EXPECT_EQ(EnumMatchingFilters(q).size(), 1u);
    ASSERT_TRUE(batch.Commit());
  }
  EXPECT_EQ(EnumMatchingFilters(q).size(), 1u);
  EXPECT_EQ(detail::StoredRegistrationReads(), reads);
  // The module moves to a file that is not there: the filter is no longer
  // installed.
  ASSERT_EQ(RegisterComServer(kTestClsid, "Kept", "/nonexistent/orv-filter.so", "Both"), S_OK);
  EXPECT_TRUE(EnumMatchingFilters(q).empty());
  EXPECT_GT(detail::StoredRegistrationReads(), reads);
}

TEST(FilterRegistry, BuiltInsRankByMeritAndMissingModulesAreNotInstalled) {
  test::IsolatedEnv env;
  FilterRegistration low;
  low.clsid = kTestClsid;
  low.name = "Low";
  low.merit = MERIT_UNLIKELY;
  int made = 0;
  // The factory fails on purpose and counts its calls, which shows that listing filters and asking
  // whether they are installed create nothing.
  RegisterBuiltInFilter(low, QString(), [&made](IBaseFilter** out) {
    ++made;
    *out = nullptr;
    return E_NOTIMPL;
  });
  FilterRegistration stored;
  stored.clsid = kOtherClsid;
  stored.name = "Gone";
  stored.merit = MERIT_PREFERRED;
  ASSERT_EQ(RegisterComServer(kOtherClsid, "Gone", "/nonexistent/module.so", "Both"), S_OK);
  ASSERT_EQ(RegisterFilter(stored), S_OK);

  FilterQuery q;
  // A default query lists installed filters only, so the one whose module file is missing stays
  // out despite its higher merit.
  auto list = EnumMatchingFilters(q);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].reg.name, "Low");
  q.installedOnly = false;
  list = EnumMatchingFilters(q);
  ASSERT_EQ(list.size(), 2u);
  // Higher merit comes first, although this filter was registered last.
  EXPECT_EQ(list[0].reg.name, "Gone");
  EXPECT_FALSE(IsFilterInstalled(kOtherClsid));
  EXPECT_TRUE(IsFilterInstalled(kTestClsid));

  IBaseFilter* f = nullptr;
  // The factory's own error code reaches the caller unchanged.
  EXPECT_EQ(CreateFilterInstance(kTestClsid, &f), E_NOTIMPL);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(CreateFilterInstance(kOtherClsid, &f), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(CreateFilterInstance(kOtherClsid, nullptr), E_POINTER);
  // The factory refers to the local variable made, so it must be unregistered before this test
  // returns.
  UnregisterBuiltInFilter(kTestClsid);
  EXPECT_FALSE(IsFilterInstalled(kTestClsid));
}

// Stores a copy of each message, as Qt deletes a posted event once it has been delivered. The
// message number doubles as the Qt event type.
class Receiver : public QObject {
 public:
  std::vector<WindowMessageEvent> got;
  bool event(QEvent* e) override {
    if (e->type() == static_cast<QEvent::Type>(0x8539)) {
      got.push_back(*static_cast<WindowMessageEvent*>(e));
      return true;
    }
    return QObject::event(e);
  }
};

TEST(WindowMessages, PostedMessagesReachOnlyRegisteredTargets) {
  int argc = 0;
  // Posted events need an application object to be processed, so it comes before the receivers and
  // outlives them.
  QCoreApplication app(argc, nullptr);
  Receiver a;
  auto* b = new Receiver;
  const HWND ha = RegisterWindowTarget(&a);
  const HWND hb = RegisterWindowTarget(b);
  ASSERT_NE(ha, 0u);
  ASSERT_NE(ha, hb);
  EXPECT_TRUE(IsWindowTarget(ha));
  ASSERT_TRUE(PostWindowMessage(ha, 0x8539, 2, (16 << 16) | 9));
  EXPECT_TRUE(a.got.empty());  // queued, not sent
  QCoreApplication::processEvents();
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].message(), 0x8539u);
  EXPECT_EQ(a.got[0].wParam(), 2u);
  // Two 16-bit halves packed into one value, 16 * 65536 + 9 = 1048585, must arrive intact.
  EXPECT_EQ(a.got[0].lParam(), (16 << 16) | 9);

  PostWindowMessage(hb, 0x8539, 1, 2);
  delete b;  // destroyed before delivery: nothing arrives, nothing crashes
  EXPECT_FALSE(IsWindowTarget(hb));
  UnregisterWindowTarget(ha);
  EXPECT_FALSE(IsWindowTarget(ha));
  // The receiver is still alive here; only its handle is gone, and that alone keeps the message
  // away.
  PostWindowMessage(ha, 0x8539, 1, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(a.got.size(), 1u);
  EXPECT_FALSE(PostWindowMessage(0, 0x8539, 1, 2));
}

}  // namespace
}  // namespace orv
