// The ASF layer's writing side: every sample of ffmpeg-made files copied
// with the writer, plus typed attributes, script commands, markers and codec
// entries, gives a file that ffprobe reads and decodes cleanly and that our
// reader reads back equal; the metadata editor rewrites a finished file's
// header in place and, when it outgrows its room, through a new copy.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/asf/AsfFile.h"
#include "platform/asf/WmInternal.h"
#include "platform/asf/WmObjects.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using test::U16;

// One compressed sample as the reader hands it out. The defaulted equality compares all four
// members, so two lists are equal only when order, stream, time, key flag and bytes all agree; the
// duration is not kept and so takes no part.
struct Sample {
  WORD stream;
  QWORD time;
  DWORD flags;
  std::vector<uint8_t> bytes;
  bool operator==(const Sample&) const = default;
};

// Opens the file with our own reader and collects samples until GetNextSample fails, which is how
// the end shows. A file that breaks off early therefore gives a shorter list, and the caller
// notices it by comparing. The checks are EXPECT because ASSERT needs a function returning void.
std::vector<Sample> ReadSamples(const std::string& path) {
  std::vector<Sample> out;
  IWMSyncReader* r = nullptr;
  EXPECT_EQ(KestWmCreateSyncReader(nullptr, 0, &r), S_OK);
  EXPECT_EQ(r->Open(U16(path).c_str()), S_OK) << path;
  for (;;) {
    INSSBuffer* b = nullptr;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD stream = 0;
    // Stream 0 asks for the next sample of whichever stream it belongs to; `stream` then says
    // which one it was.
    if (FAILED(r->GetNextSample(0, &b, &time, &duration, &flags, &output, &stream))) break;
    BYTE* p = nullptr;
    DWORD n = 0;
    b->GetBufferAndLength(&p, &n);
    // Only the clean point bit is kept, so other flag bits cannot make two lists differ. The bytes
    // are copied here because p points into the buffer, which is released next.
    out.push_back({stream, time, flags & WM_SF_CLEANPOINT, std::vector<uint8_t>(p, p + n)});
    b->Release();
  }
  r->Release();
  return out;
}

// Lays an integer out low byte first, in as many bytes as its type has: Le<uint16_t>(3) gives 3, 0
// and Le<uint32_t>(7) gives 7, 0, 0, 0. The type argument thus decides the length that
// SetAttribute is told.
template <typename T>
std::vector<BYTE> Le(T v) {
  std::vector<BYTE> b(sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = BYTE(uint64_t(v) >> (8 * i));
  return b;
}
// UTF-16 with the low byte first, two bytes for each code unit: "A title" has 7 and becomes 14
// bytes.
std::vector<BYTE> Str(const std::u16string& s) {
  std::vector<BYTE> b;
  for (char16_t c : s) {
    b.push_back(BYTE(c));
    b.push_back(BYTE(c >> 8));
  }
  return b;  // without the terminating zero, as callers hand strings over
}

// An attribute as it is passed to SetAttribute, with its value as raw bytes. Stream 0 means the
// file as a whole. The name is only pointed to, so it has to outlive the entry, as a literal does.
struct Attr {
  WORD stream;
  const char16_t* name;
  WMT_ATTR_DATATYPE type;
  std::vector<BYTE> value;
};

// The one list that CopyWithWriter sets and ExpectTypedAttributesScriptsAndMarkers looks up again,
// so an entry added here is both written and checked. A BOOL takes four bytes, the blob holds a
// zero that must not end it, and the entries for stream 1 need a source with that stream.
std::vector<Attr> TypedAttributes() {
  return {
      {0, u"Kest3184295", WMT_TYPE_QWORD, Le<uint64_t>(0x123456789ABCull)},
      {0, u"Kest1547815", WMT_TYPE_STRING, Str(u"kept text")},
      {0, u"WM/TrackNumber", WMT_TYPE_DWORD, Le<uint32_t>(7)},
      {0, u"WM/IsCompilation", WMT_TYPE_BOOL, Le<uint32_t>(1)},
      {0, u"Kest/Blob", WMT_TYPE_BINARY, {1, 2, 3, 0, 255}},
      {0, u"Title", WMT_TYPE_STRING, Str(u"A title")},
      {1, u"WM/StreamNote", WMT_TYPE_STRING, Str(u"per stream")},
      {1, u"WM/StreamFlag", WMT_TYPE_WORD, Le<uint16_t>(3)},
  };
}

// The attribute as our reader hands it out: strings end in a zero.
std::vector<BYTE> Expected(const Attr& a) {
  std::vector<BYTE> v = a.value;
  // "kept text" goes in as 18 bytes and is expected back as 20; the other types come back at the
  // length they were set with.
  if (a.type == WMT_TYPE_STRING) v.insert(v.end(), {0, 0});
  return v;
}

// Asks twice: without a buffer for the length, then with one of that size. A missing attribute
// gives an empty vector, which matches no entry of TypedAttributes, since each expects at least
// one byte.
std::vector<BYTE> ReadAttr(IWMHeaderInfo* h, WORD stream, const char16_t* name, WMT_ATTR_DATATYPE* type) {
  WORD s = stream, length = 0;
  if (FAILED(h->GetAttributeByName(&s, name, type, nullptr, &length))) return {};
  std::vector<BYTE> v(length);
  // The stream number is passed by pointer, so it is set again to put the same question in the
  // second call.
  s = stream;
  EXPECT_EQ(h->GetAttributeByName(&s, name, type, v.data(), &length), S_OK);
  return v;
}

// Copies every sample of `source` into `out` with the writer, adding the
// typed attributes, two scripts, two markers and the source's codec list.
void CopyWithWriter(const std::string& source, const std::string& out) {
  IWMSyncReader* r = nullptr;
  ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &r), S_OK);
  ASSERT_EQ(r->Open(U16(source).c_str()), S_OK);
  IWMProfile* profile = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
  IWMWriter* w = nullptr;
  ASSERT_EQ(KestWmCreateWriter(nullptr, &w), S_OK);
  ASSERT_EQ(w->SetProfile(profile), S_OK);
  ASSERT_EQ(w->SetOutputFilename(U16(out).c_str()), S_OK);
  DWORD inputs = 0;
  ASSERT_EQ(w->GetInputCount(&inputs), S_OK);
  // A null format tells the writer that this input arrives already compressed, so the samples go
  // through without an encoder.
  for (DWORD i = 0; i < inputs; ++i) EXPECT_EQ(w->SetInputProps(i, nullptr), S_OK);
  IWMHeaderInfo3* h = nullptr;
  ASSERT_EQ(w->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&h)), S_OK);
  for (const Attr& a : TypedAttributes()) {
    EXPECT_EQ(h->SetAttribute(a.stream, a.name, a.type, a.value.data(), WORD(a.value.size())), S_OK);
  }
  // Times are in units of 100 nanoseconds, so the scripts stand at 0.5 and 1.5 seconds.
  EXPECT_EQ(h->AddScript(u"URL", u"http://example.invalid/a", 5000000), S_OK);
  EXPECT_EQ(h->AddScript(u"CAPTION", u"Hello", 15000000), S_OK);
  // The later marker is added first on purpose: the check after reading expects Chapter 1, at time
  // 0, in front of Chapter 2, at 2 seconds.
  EXPECT_EQ(h->AddMarker(u"Chapter 2", 20000000), S_OK);
  EXPECT_EQ(h->AddMarker(u"Chapter 1", 0), S_OK);
  IWMHeaderInfo3* src = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&src)), S_OK);
  DWORD codecs = 0;
  src->GetCodecInfoCount(&codecs);
  for (DWORD i = 0; i < codecs; ++i) {
    // The first GetCodecInfo call, without buffers, only fills in the three lengths; the second
    // fetches the texts and the codec's bytes into buffers of those sizes.
    WORD nl = 0, dl = 0, il = 0;
    WMT_CODEC_INFO_TYPE t{};
    ASSERT_EQ(src->GetCodecInfo(i, &nl, nullptr, &dl, nullptr, &t, &il, nullptr), S_OK);
    std::u16string n(nl, 0), d(dl, 0);
    // One byte more than needed, so that data() points at real storage even when the codec has no
    // extra bytes.
    std::vector<BYTE> info(il + 1u);
    ASSERT_EQ(src->GetCodecInfo(i, &nl, n.data(), &dl, d.data(), &t, &il, info.data()), S_OK);
    EXPECT_EQ(h->AddCodecInfo(n.c_str(), d.c_str(), t, il, info.data()), S_OK);
  }
  IWMWriterAdvanced* adv = nullptr;
  ASSERT_EQ(w->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&adv)), S_OK);
  ASSERT_EQ(w->BeginWriting(), S_OK);
  for (;;) {
    INSSBuffer* b = nullptr;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD stream = 0;
    if (FAILED(r->GetNextSample(0, &b, &time, &duration, &flags, &output, &stream))) break;
    // The reader's stream number, time, duration and flags are handed on unchanged, which the
    // later comparison of source and copy relies on.
    EXPECT_EQ(adv->WriteStreamSample(stream, time, 0, duration, flags, b), S_OK);
    b->Release();
  }
  // Asked before EndWriting, for stream 1, so a source has to have at least one sample in that
  // stream.
  WM_WRITER_STATISTICS st{};
  EXPECT_EQ(adv->GetStatistics(1, &st), S_OK);
  EXPECT_GT(st.qwSampleCount, 0u);
  EXPECT_EQ(st.qwDroppedSampleCount, 0u);
  EXPECT_EQ(w->EndWriting(), S_OK);
  // After the end the header is fixed.
  const auto v = Le<uint32_t>(1);
  EXPECT_EQ(h->SetAttribute(0, u"Late", WMT_TYPE_DWORD, v.data(), 4), NS_E_INVALID_REQUEST);
  adv->Release();
  h->Release();
  src->Release();
  w->Release();
  profile->Release();
  r->Release();
}

// Turns the adler32 option on and leaves the others at their defaults. Both files of a comparison
// go through here, so they are probed alike.
std::vector<test::ProbedPacket> PacketsWithoutHashes(const std::string& path) {
  return test::ProbePackets(path, {.adler32 = true});
}

// Checks through our reader what CopyWithWriter put in the header. extraMarkers counts markers
// added later by an editor; their times must lie between 0 and 20000000, because the two original
// markers are expected first and last.
void ExpectTypedAttributesScriptsAndMarkers(const std::string& path, WORD extraMarkers = 0) {
  IWMSyncReader* r = nullptr;
  ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &r), S_OK);
  ASSERT_EQ(r->Open(U16(path).c_str()), S_OK);
  IWMHeaderInfo* h = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)), S_OK);
  for (const Attr& a : TypedAttributes()) {
    // The names are plain ASCII, so narrowing each character keeps them readable in a failure
    // message.
    SCOPED_TRACE(std::string(a.name, a.name + std::char_traits<char16_t>::length(a.name)).c_str());
    WMT_ATTR_DATATYPE type{};
    EXPECT_EQ(ReadAttr(h, a.stream, a.name, &type), Expected(a));
    EXPECT_EQ(type, a.type);
  }
  WORD count = 0;
  ASSERT_EQ(h->GetScriptCount(&count), S_OK);
  ASSERT_EQ(count, 2);
  char16_t type[32], command[64];
  // The lengths go in as the room of the arrays and may come back changed, which is why the marker
  // loop below sets nl afresh on each round.
  WORD tl = 32, cl = 64;
  QWORD t = 0;
  ASSERT_EQ(h->GetScript(1, type, &tl, command, &cl, &t), S_OK);
  EXPECT_EQ(std::u16string(type), u"CAPTION");
  EXPECT_EQ(std::u16string(command), u"Hello");
  EXPECT_EQ(t, 15000000u);
  ASSERT_EQ(h->GetMarkerCount(&count), S_OK);
  ASSERT_EQ(count, 2 + extraMarkers);
  std::vector<std::pair<std::u16string, QWORD>> markers;
  for (WORD i = 0; i < count; ++i) {
    WORD nl = 32;
    ASSERT_EQ(h->GetMarker(i, type, &nl, &t), S_OK);
    markers.emplace_back(type, t);
  }
  EXPECT_EQ(markers.front(), std::make_pair(std::u16string(u"Chapter 1"), QWORD(0)));
  EXPECT_EQ(markers.back(), std::make_pair(std::u16string(u"Chapter 2"), QWORD(20000000)));
  h->Release();
  r->Release();
}

// Name and path of each fixture: video with sound, a second video codec in a file ending in asf,
// and sound alone. The editor tests take the first entry by its index, so keep one there that
// suits them.
std::vector<std::pair<std::string, std::string>> Sources() {
  return {
      {"wmv2+wmav2",
       test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=22050", "-t", "3", "-c:v", "wmv2", "-g", "7", "-b:v", "300k",
                          "-c:a", "wmav2", "-b:a", "32k"},
                         "wmv")},
      {"msmpeg4 in ASF",
       test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=48x32:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=300:sample_rate=44100", "-t", "2", "-c:v", "msmpeg4", "-g", "12", "-c:a",
                          "wmav2"},
                         "asf")},
      {"wmav2 alone",
       test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=22050", "-t", "4", "-c:a", "wmav2",
                          "-b:a", "32k"},
                         "wma")},
  };
}

TEST(AsfWriter, CopyOfEverySampleReadsBackEqual) {
  test::TempDir dir;
  for (const auto& [name, source] : Sources()) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(source.empty());
    // The same name serves each source, so from the second round on the writer has to replace a
    // finished file.
    const std::string out = dir.path() + "/copy.wmv";
    CopyWithWriter(source, out);
    EXPECT_EQ(test::DecodeErrors(out), "");
    const std::vector<Sample> samples = ReadSamples(source);
    EXPECT_EQ(ReadSamples(out), samples);
    // Packets are filled with several payloads: the data object is about
    // the samples' own size, not a packet per sample.
    asf::File written;
    ASSERT_TRUE(asf::OpenFile(out, &written, nullptr));
    uint64_t sampleBytes = 0;
    for (const Sample& s : samples) sampleBytes += s.bytes.size();
    // Allows 8 percent for packet and payload headers plus two packets that are not full. With
    // 100000 sample bytes and 3200-byte packets, for example, the limit is 108000 + 6400 = 114400
    // bytes.
    EXPECT_LE(written.packetCount * written.packetSize, sampleBytes * 108 / 100 + 2 * written.packetSize);
    // ffprobe sees the same packets: times, sizes, key flags and bytes.
    EXPECT_EQ(PacketsWithoutHashes(out), PacketsWithoutHashes(source));
    const auto streams = test::ParseCompact(test::Ffprobe(
        {"-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate", "-of", "compact=p=0"}, out));
    EXPECT_EQ(streams, test::ParseCompact(test::Ffprobe({"-v", "error", "-show_entries",
                                                        "stream=codec_name,width,height,sample_rate", "-of",
                                                        "compact=p=0"},
                                                       source)));
    const auto tags = test::ParseCompact(
        test::Ffprobe({"-v", "error", "-show_entries", "format_tags=title", "-of", "compact=p=0"}, out));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].at("tag:title"), "A title");
    ExpectTypedAttributesScriptsAndMarkers(out);
  }
}

// The writer has no profile here, so stream 5 does not exist. The computed names come with the
// right type and length, which leaves the name as the reason for refusal; "Short" gives 4 bytes
// for a QWORD, and "Fine" shows that the same 4 bytes pass as a DWORD.
TEST(AsfWriter, ComputedAttributesAndBadValuesAreRefused) {
  IWMWriter* w = nullptr;
  ASSERT_EQ(KestWmCreateWriter(nullptr, &w), S_OK);
  IWMHeaderInfo* h = nullptr;
  ASSERT_EQ(w->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)), S_OK);
  const auto d = Le<uint32_t>(1);
  const auto q = Le<uint64_t>(1);
  struct Case {
    WORD stream;
    const char16_t* name;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
    HRESULT expected;
  } cases[] = {
      {0, u"Duration", WMT_TYPE_QWORD, q, E_INVALIDARG},
      {0, u"IsVBR", WMT_TYPE_BOOL, d, E_INVALIDARG},
      {0, u"VBR Peak", WMT_TYPE_DWORD, d, E_INVALIDARG},
      {0, u"FileSize", WMT_TYPE_QWORD, q, E_INVALIDARG},
      {0, u"Seekable", WMT_TYPE_BOOL, d, E_INVALIDARG},
      {0, u"Short", WMT_TYPE_QWORD, d, E_INVALIDARG},
      {5, u"NoSuchStream", WMT_TYPE_DWORD, d, E_INVALIDARG},
      {0, u"Fine", WMT_TYPE_DWORD, d, S_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h->SetAttribute(c.stream, c.name, c.type, c.value.data(), WORD(c.value.size())), c.expected);
  }
  // Nothing to write without a profile and a name.
  EXPECT_EQ(w->BeginWriting(), NS_E_INVALID_REQUEST);
  h->Release();
  w->Release();
}

// Both rounds edit the same file, one after the other, so the second starts from what the first
// left: its blob and its "Added" marker.
TEST(AsfEditor, FlushRewritesTheHeaderInPlaceOrThroughACopy) {
  test::TempDir dir;
  const std::string source = Sources()[0].second;
  const std::string out = dir.path() + "/edit.wmv";
  CopyWithWriter(source, out);
  const std::vector<Sample> samples = ReadSamples(out);
  for (size_t big : {size_t(10), size_t(100000)}) {
    SCOPED_TRACE(big);
    const uint64_t sizeBefore = test::ReadFileBytes(out).size();
    IWMMetadataEditor* e = nullptr;
    ASSERT_EQ(KestWmCreateEditor(&e), S_OK);
    ASSERT_EQ(e->Open(U16(out).c_str()), S_OK);
    IWMHeaderInfo* h = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)), S_OK);
    const std::vector<BYTE> blob(big, 0x5A);
    // A length is a WORD and cannot exceed 65535. In the round of 100000 the call therefore passes
    // null with length 65535 and must be refused with E_POINTER, while the 10 bytes of the first
    // round are accepted.
    EXPECT_EQ(h->SetAttribute(0, u"WM/Blob", WMT_TYPE_BINARY, big > 0xFFFF ? nullptr : blob.data(),
                              WORD(std::min<size_t>(big, 0xFFFF))),
              big > 0xFFFF ? E_POINTER : S_OK);
    EXPECT_EQ(h->AddMarker(u"Added", 10000000), S_OK);
    if (big > 0xFFFF) {
      // Many values, so the header outgrows its room.
      for (int i = 0; i < 40; ++i) {
        // One character from 'A' onwards, 40 in a row, gives each value a name of its own.
        // Together they hold 40 * 65535 = 2621400 bytes, and each call reads only the first 65535
        // of the blob's 100000.
        const std::u16string n = u"WM/Fill" + std::u16string(1, char16_t(u'A' + i));
        EXPECT_EQ(h->SetAttribute(0, n.c_str(), WMT_TYPE_BINARY, blob.data(), 0xFFFF), S_OK);
      }
    }
    EXPECT_EQ(e->Flush(), S_OK);
    EXPECT_EQ(e->Close(), S_OK);
    h->Release();
    e->Release();
    const uint64_t sizeAfter = test::ReadFileBytes(out).size();
    if (big > 0xFFFF) {
      EXPECT_GT(sizeAfter, sizeBefore);
    } else {
      EXPECT_EQ(sizeAfter, sizeBefore) << "a small change fits the header's room";
    }
    EXPECT_EQ(ReadSamples(out), samples);
    EXPECT_EQ(test::DecodeErrors(out), "");
    // Each round adds another marker "Added" at 1 second. Equal markers are not merged, so the
    // second round finds two extra ones.
    ExpectTypedAttributesScriptsAndMarkers(out, big > 0xFFFF ? 2 : 1);
  }
  // No file is left beside it.
  EXPECT_FALSE(std::filesystem::exists(out + ".orvtmp"));
}

TEST(AsfEditor, LeftoversOfAKilledRewriteNeitherBlockNorStay) {
  test::TempDir dir;
  const std::string out = dir.path() + "/edit.wmv";
  CopyWithWriter(Sources()[0].second, out);
  // What copies killed during a rewrite leave: the old name and the hidden one.
  const std::string oldStyle = dir.write("edit.wmv.orvtmp", "stale");
  const std::string hidden = dir.write(".edit.wmv.Q1w2E3.orvtmp", "stale");
  IWMMetadataEditor* e = nullptr;
  ASSERT_EQ(KestWmCreateEditor(&e), S_OK);
  ASSERT_EQ(e->Open(U16(out).c_str()), S_OK);
  IWMHeaderInfo* h = nullptr;
  ASSERT_EQ(e->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&h)), S_OK);
  const std::vector<BYTE> blob(0xFFFF, 0x5A);
  for (int i = 0; i < 4; ++i) {  // more than the header's room: the file is written anew
    const std::u16string n = u"WM/Fill" + std::u16string(1, char16_t(u'A' + i));
    EXPECT_EQ(h->SetAttribute(0, n.c_str(), WMT_TYPE_BINARY, blob.data(), 0xFFFF), S_OK);
  }
  EXPECT_EQ(e->Flush(), S_OK);
  EXPECT_EQ(e->Close(), S_OK);
  h->Release();
  e->Release();
  EXPECT_EQ(test::DecodeErrors(out), "");
  EXPECT_FALSE(std::filesystem::exists(oldStyle));
  EXPECT_FALSE(std::filesystem::exists(hidden));
  // Counts whatever is in the directory, so a temporary file under some third name would be
  // noticed too; the one entry expected is edit.wmv.
  int entries = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// A file of several tens of megabytes, which the writer hands to the disk in
// runs while it writes, reads back sample for sample as written, with its
// header's counts matching what lies on the disk; the packets are written
// from where they were packed, none of their bytes copied once more.
TEST(AsfWriter, LargeOutputReadsBackAsWritten) {
  // The counter belongs to no single writer, so its value from before the run is the base for the
  // comparison at the end.
  const uint64_t copiedBefore = KestWmWriterCopiedPacketBytes();
  // This small file only lends its profile; none of its samples are copied.
  const std::string source = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=48x32:rate=25", "-t", "1", "-c:v", "wmv2", "-g", "5"}, "wmv");
  ASSERT_FALSE(source.empty());
  test::TempDir dir;
  const std::string out = dir.path() + "/large.wmv";
  IWMSyncReader* r = nullptr;
  ASSERT_EQ(KestWmCreateSyncReader(nullptr, 0, &r), S_OK);
  ASSERT_EQ(r->Open(U16(source).c_str()), S_OK);
  IWMProfile* profile = nullptr;
  ASSERT_EQ(r->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
  IWMStreamConfig* config = nullptr;
  // GetStream takes an index from 0, whereas WriteStreamSample wants the stream's number, so the
  // number is read from the configuration.
  ASSERT_EQ(profile->GetStream(0, &config), S_OK);
  WORD stream = 0;
  ASSERT_EQ(config->GetStreamNumber(&stream), S_OK);
  config->Release();
  IWMWriter* w = nullptr;
  ASSERT_EQ(KestWmCreateWriter(nullptr, &w), S_OK);
  ASSERT_EQ(w->SetProfile(profile), S_OK);
  ASSERT_EQ(w->SetOutputFilename(U16(out).c_str()), S_OK);
  IWMWriterAdvanced* adv = nullptr;
  ASSERT_EQ(w->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&adv)), S_OK);
  ASSERT_EQ(w->BeginWriting(), S_OK);
  // Samples of uneven sizes (some across several packets) with bytes that
  // differ from sample to sample, about 19 MB together.
  std::vector<Sample> written;
  uint32_t seed = 12345;
  for (int i = 0; i < 500; ++i) {
    // Sizes run from 20000 to at most 56999: sample 0 has 20000 bytes, sample 1 has 27919 and
    // sample 5 has 20000 + 39595 % 37000 = 22595.
    std::vector<uint8_t> bytes(size_t(20000 + (i * 7919) % 37000));
    for (size_t k = 0; k + 4 <= bytes.size(); k += 4) {
      // The seed runs on across samples and wraps at 32 bits, so each run of the test makes the
      // same bytes. Up to three bytes at a sample's end stay zero, as with 27919, where 27916 are
      // filled.
      seed = seed * 1664525u + 1013904223u;
      std::memcpy(bytes.data() + k, &seed, 4);
    }
    // 400000 units are 40 milliseconds, so the 500 samples cover 20 seconds, with a clean point
    // every second.
    const QWORD time = QWORD(i) * 400000;
    const DWORD flags = i % 25 == 0 ? WM_SF_CLEANPOINT : 0;
    INSSBuffer* buffer = wm::NewSampleBuffer(bytes);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(adv->WriteStreamSample(stream, time, 0, 400000, flags, buffer), S_OK) << i;
    buffer->Release();
    // The bytes are moved away only after the buffer made from them has been written and released.
    // The flags hold nothing but the clean point bit, just as ReadSamples reports them.
    written.push_back({stream, time, flags, std::move(bytes)});
  }
  ASSERT_EQ(w->EndWriting(), S_OK);
  // Compared after EndWriting, so that packets written at the very end count as well.
  EXPECT_EQ(KestWmWriterCopiedPacketBytes(), copiedBefore);
  adv->Release();
  w->Release();
  profile->Release();
  r->Release();
  asf::File file;
  ASSERT_TRUE(asf::OpenFile(out, &file, nullptr));
  EXPECT_FALSE(asf::IsCutShort(file));
  EXPECT_EQ(file.header.fileSize, uint64_t(std::filesystem::file_size(out)));
  // The number of packets found must agree with the number the header states.
  EXPECT_EQ(file.packetCount, file.statedPacketCount);
  // 17 MiB are 17825792 bytes, a little less than the samples alone, so this proves that the
  // output really was large.
  EXPECT_GT(file.packetCount * file.packetSize, uint64_t(17) << 20);
  // With EXPECT_TRUE a mismatch reports the expression alone and not the contents of the two
  // lists.
  EXPECT_TRUE(ReadSamples(out) == written);
}

}  // namespace
}  // namespace orv
