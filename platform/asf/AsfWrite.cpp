// ASF layer, writing side: the header object built from a Header, data
// packets filled with payloads, the simple index, and the replacement of a
// finished file's header.

#include "platform/asf/AsfFile.h"

#include "platform/StaleTemps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace orv::asf {

namespace {

// Reserved GUIDs that the ASF format fixes for these objects; each one opens the payload of the
// object it is named after.
const GUID kHeaderExtensionReserved = {0xABD3D211, 0xA9BA, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kCodecListReserved = {0x86D15241, 0x311D, 0x11D0, {0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}};
const GUID kScriptCommandReserved = {0x4B1ACBE3, 0x100B, 0x11D0, {0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}};
const GUID kMarkerReserved = {0x4CFEDB20, 0x75F6, 0x11CF, {0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}};

// A growing byte buffer for ASF's packed layout. An object's size or count stands before its
// content, so nested parts are built in an Out of their own first and then copied into the outer
// one.
class Out {
 public:
  std::vector<uint8_t> b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void Le(uint64_t v, int n) {
    // Shifting the value puts the low byte first whatever the host's byte order: 0x0102 in two
    // bytes becomes 02 01.
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    // The last eight bytes are a plain byte array, so they go out in order while the three fields
    // before them are little-endian.
    b.insert(b.end(), g.Data4, g.Data4 + 8);
  }
  void Bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
  // Writes UTF-16 with a terminating zero, so the text takes (size + 1) * 2 bytes. Callers that
  // store a length ahead of it have to count the zero too.
  void Text(const std::u16string& t) {
    for (char16_t c : t) U16(c);
    U16(0);
  }
  // An object: GUID, size, payload.
  void Object(const GUID& id, const std::vector<uint8_t>& payload) {
    Guid(id);
    // The size covers the object's own 24-byte head, 16 of GUID and 8 of size: a payload of 10
    // bytes gives 34.
    U64(24 + payload.size());
    Bytes(payload);
  }
};

// Characters of a text with its terminating zero, as a WORD; texts that do
// not fit are cut.
std::u16string Fit(const std::u16string& t, size_t maxChars) { return t.size() > maxChars ? t.substr(0, maxChars) : t; }

// Decides which of two objects holds an attribute: the extended content description has no field
// for a stream or a language and stores lengths as WORDs. The longest name let through has 0x7FFE
// characters, 0xFFFE bytes with its zero. BuildHeaderObject uses this one test in both attribute
// loops, so no attribute lands in both objects.
bool IsSimpleFileAttribute(const Attribute& a) {
  return a.stream == 0 && a.language == 0 && a.type != kAttrGuid && a.value.size() <= 0xFFFF &&
         a.name.size() < 0x7FFF;
}

// ASF stored types: 0 string, 1 bytes, 2 BOOL, 3 DWORD, 4 QWORD, 5 WORD, 6 GUID.
uint16_t StoredType(uint32_t type) {
  switch (type) {
    case kAttrString: return 0;
    case kAttrBinary: return 1;
    case kAttrBool: return 2;
    case kAttrDword: return 3;
    case kAttrQword: return 4;
    case kAttrWord: return 5;
    case kAttrGuid: return 6;
    // A type not listed here is kept as plain bytes, so its value is still written unchanged.
    default: return 1;
  }
}

std::vector<uint8_t> ExtendedStreamProperties(const StreamInfo& s) {
  Out o;
  o.U64(s.startTime);
  o.U64(s.endTime);
  o.U32(s.dataBitrate);
  o.U32(s.bufferSize);
  o.U32(s.initialBufferFullness);
  o.U32(s.altDataBitrate);
  o.U32(s.altBufferSize);
  o.U32(s.altInitialBufferFullness);
  o.U32(s.maxObjectSize);
  o.U32(s.extendedFlags);
  o.U16(s.number);
  o.U16(s.languageIndex);
  o.U64(s.avgTimePerFrame);
  const size_t names = std::min<size_t>(s.names.size(), 0xFFFF);
  o.U16(uint16_t(names));
  // No payload extension systems are declared, which matches PacketPacker::Add: its replicated
  // data holds just the object size and the time.
  o.U16(0);
  for (size_t i = 0; i < names; ++i) {
    const std::u16string n = Fit(s.names[i], 0x7FFE);
    // Each name is stored under language index 0, whatever the stream's own language index is.
    o.U16(0);
    o.U16(uint16_t((n.size() + 1) * 2));
    o.Text(n);
  }
  return o.b;
}

}  // namespace

// Builds the child objects into one buffer, then puts the top-level head in front, since that
// needs their total size and number. Each object added to `objects` must come with a ++count;
// those inside the header extension are not counted. Optional objects are left out when they would
// be empty.
std::vector<uint8_t> BuildHeaderObject(const Header& h, size_t minimumSize) {
  Out objects;
  uint32_t count = 0;

  Out fp;
  fp.Guid(h.fileId);
  fp.U64(h.fileSize);
  fp.U64(h.creationDate);
  fp.U64(h.dataPacketsCount);
  fp.U64(h.playDuration);
  fp.U64(h.sendDuration);
  fp.U64(h.preroll);
  fp.U32(h.flags);
  fp.U32(h.minPacketSize);
  fp.U32(h.maxPacketSize);
  fp.U32(h.maxBitrate);
  objects.Object(kFilePropertiesObject, fp.b);
  ++count;

  for (const StreamInfo& s : h.streams) {
    Out sp;
    sp.Guid(s.type);
    // A stream without an error correction type of its own is declared as having none, so the
    // field is not left blank.
    sp.Guid(s.errorCorrection == GUID{} ? kNoErrorCorrection : s.errorCorrection);
    sp.U64(s.timeOffset);
    sp.U32(uint32_t(s.typeSpecific.size()));
    sp.U32(uint32_t(s.errorCorrectionData.size()));
    // The stream number takes the low seven bits and the top bit marks encryption: stream 2,
    // encrypted, gives 0x8002.
    sp.U16(uint16_t((s.number & 0x7F) | (s.encrypted ? 0x8000 : 0)));
    sp.U32(0);
    sp.Bytes(s.typeSpecific);
    sp.Bytes(s.errorCorrectionData);
    objects.Object(kStreamPropertiesObject, sp.b);
    ++count;
  }

  // Header extension: extended stream properties, the attributes the
  // extended content description cannot hold, and the language list.
  Out ext;
  for (const StreamInfo& s : h.streams) {
    if (s.hasExtended) ext.Object(kExtendedStreamPropertiesObject, ExtendedStreamProperties(s));
  }
  // The records gather in a separate buffer because the object begins with their count, which is
  // known only after the loop.
  Out lib;
  uint16_t libCount = 0;
  for (const Attribute& a : h.attributes) {
    if (IsSimpleFileAttribute(a) || libCount == 0xFFFF) continue;
    const std::u16string name = Fit(a.name, 0x7FFE);
    lib.U16(a.language);
    lib.U16(a.stream);
    lib.U16(uint16_t((name.size() + 1) * 2));
    const uint16_t type = StoredType(a.type);
    lib.U16(type);
    // BOOL is 16 bits in the metadata objects.
    const std::vector<uint8_t> value =
        a.type == kAttrBool ? std::vector<uint8_t>{uint8_t(!a.value.empty() && (a.value[0] | (a.value.size() > 1 ? a.value[1] : 0)) ? 1 : 0), 0}
                            : a.value;
    // This is the length after the BOOL conversion: a BOOL held as the four bytes 01 00 00 00 is
    // written as 01 00 with length 2.
    lib.U32(uint32_t(value.size()));
    lib.Text(name);
    lib.Bytes(value);
    ++libCount;
  }
  if (libCount) {
    Out payload;
    payload.U16(libCount);
    payload.Bytes(lib.b);
    ext.Object(kMetadataLibraryObject, payload.b);
  }
  if (!h.languages.empty()) {
    Out l;
    const size_t n = std::min<size_t>(h.languages.size(), 0xFFFF);
    l.U16(uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
      // The length is a single byte counted in bytes, so 126 characters is the limit: (126 + 1) *
      // 2 = 254.
      const std::u16string t = Fit(h.languages[i], 126);
      l.U8(uint8_t((t.size() + 1) * 2));
      l.Text(t);
    }
    ext.Object(kLanguageListObject, l.b);
  }
  Out he;
  he.Guid(kHeaderExtensionReserved);
  he.U16(6);
  he.U32(uint32_t(ext.b.size()));
  he.Bytes(ext.b);
  objects.Object(kHeaderExtensionObject, he.b);
  ++count;

  if (!h.codecs.empty()) {
    Out cl;
    cl.Guid(kCodecListReserved);
    cl.U32(uint32_t(h.codecs.size()));
    for (const CodecEntry& c : h.codecs) {
      cl.U16(c.type);
      // Codec lengths count characters, not bytes, so twice as many fit as in the byte-counted
      // texts: 0xFFFE and the zero make 0xFFFF.
      const std::u16string n = Fit(c.name, 0xFFFE), d = Fit(c.description, 0xFFFE);
      cl.U16(uint16_t(n.size() + 1));
      cl.Text(n);
      cl.U16(uint16_t(d.size() + 1));
      cl.Text(d);
      const size_t infoLen = std::min<size_t>(c.info.size(), 0xFFFF);
      cl.U16(uint16_t(infoLen));
      cl.b.insert(cl.b.end(), c.info.begin(), c.info.begin() + std::ptrdiff_t(infoLen));
    }
    objects.Object(kCodecListObject, cl.b);
    ++count;
  }

  if (h.hasContentDescription) {
    Out cd;
    const std::u16string texts[5] = {Fit(h.title, 0x7FFE), Fit(h.author, 0x7FFE), Fit(h.copyright, 0x7FFE),
                                     Fit(h.description, 0x7FFE), Fit(h.rating, 0x7FFE)};
    // All five lengths come before the first text, so both loops must run over the same array in
    // the same order.
    for (const auto& t : texts) cd.U16(uint16_t((t.size() + 1) * 2));
    for (const auto& t : texts) cd.Text(t);
    objects.Object(kContentDescriptionObject, cd.b);
    ++count;
  }

  Out ecd;
  uint16_t ecdCount = 0;
  for (const Attribute& a : h.attributes) {
    if (!IsSimpleFileAttribute(a) || ecdCount == 0xFFFF) continue;
    ecd.U16(uint16_t((a.name.size() + 1) * 2));
    ecd.Text(a.name);
    ecd.U16(StoredType(a.type));
    ecd.U16(uint16_t(a.value.size()));
    ecd.Bytes(a.value);
    ++ecdCount;
  }
  if (ecdCount) {
    Out payload;
    payload.U16(ecdCount);
    payload.Bytes(ecd.b);
    objects.Object(kExtendedContentDescriptionObject, payload.b);
    ++count;
  }

  Out bitrates;
  uint16_t rated = 0;
  for (const StreamInfo& s : h.streams) {
    // A stream whose average bitrate is zero gets no record, and when no stream has one the whole
    // object is left out.
    if (!s.averageBitrate) continue;
    bitrates.U16(s.number & 0x7F);
    bitrates.U32(s.averageBitrate);
    ++rated;
  }
  if (rated) {
    Out payload;
    payload.U16(rated);
    payload.Bytes(bitrates.b);
    objects.Object(kStreamBitratePropertiesObject, payload.b);
    ++count;
  }

  // Both counts are WORDs. When either does not fit, the object is dropped whole, since commands
  // refer to their types by index and a cut list could leave an index pointing at nothing.
  if (!h.scripts.empty() && h.scripts.size() <= 0xFFFF && h.scriptTypes.size() <= 0xFFFF) {
    Out sc;
    sc.Guid(kScriptCommandReserved);
    sc.U16(uint16_t(h.scripts.size()));
    sc.U16(uint16_t(h.scriptTypes.size()));
    for (const std::u16string& t : h.scriptTypes) {
      const std::u16string f = Fit(t, 0xFFFE);
      sc.U16(uint16_t(f.size() + 1));
      sc.Text(f);
    }
    for (const ScriptCommand& s : h.scripts) {
      sc.U32(s.timeMs);
      sc.U16(s.typeIndex);
      const std::u16string f = Fit(s.name, 0xFFFE);
      sc.U16(uint16_t(f.size() + 1));
      sc.Text(f);
    }
    objects.Object(kScriptCommandObject, sc.b);
    ++count;
  }

  if (!h.markers.empty()) {
    Out mk;
    mk.Guid(kMarkerReserved);
    mk.U32(uint32_t(h.markers.size()));
    mk.U16(0);
    const std::u16string name = Fit(h.markerName, 0x7FFE);
    // An empty marker name is stored as length 0 with no terminating zero, unlike the other texts
    // here.
    mk.U16(uint16_t(name.empty() ? 0 : (name.size() + 1) * 2));
    if (!name.empty()) mk.Text(name);
    for (const Marker& m : h.markers) {
      const std::u16string d = Fit(m.description, 0xFFFFFFF);
      mk.U64(m.offset);
      mk.U64(m.presentationTime);
      // The entry length covers what follows it: send time, flags and description length make 12
      // bytes, then the text. A description of 5 characters gives 12 + 12 = 24.
      mk.U16(uint16_t(std::min<size_t>(12 + (d.size() + 1) * 2, 0xFFFF)));
      mk.U32(m.sendTime);
      mk.U32(m.flags);
      mk.U32(uint32_t(d.size() + 1));
      mk.Text(d);
    }
    objects.Object(kMarkerObject, mk.b);
    ++count;
  }

  // Padding brings the header to the size asked for, when it is smaller.
  const size_t plain = 30 + objects.b.size();
  if (plain < minimumSize) {
    // A padding object cannot be smaller than its own 24-byte head, so the result can pass
    // minimumSize: with 1000 bytes built and 1010 asked for, the header comes to 1024.
    // ReplaceHeader picks its target with this in mind.
    const size_t pad = std::max<size_t>(minimumSize - plain, 24);
    objects.Object(kPaddingObject, std::vector<uint8_t>(pad - 24, 0));
    ++count;
  }
  Out head;
  head.Guid(kHeaderObject);
  head.U64(30 + objects.b.size());
  head.U32(count);
  head.U8(1);
  head.U8(2);
  head.Bytes(objects.b);
  return head.b;
}

std::vector<uint8_t> BuildDataObjectHeader(const GUID& fileId, uint64_t packetCount, uint64_t packetSize) {
  Out o;
  o.Guid(kDataObject);
  // The object's size includes its 50-byte head and all the packets after it: 100 packets of 3200
  // bytes give 320050.
  o.U64(50 + packetCount * packetSize);
  o.Guid(fileId);
  o.U64(packetCount);
  o.U16(0x0101);
  return o.b;
}

// Data bytes the next payload may carry, with its own head already taken off. Close writes a
// 14-byte packet head and Add a 17-byte payload head, so an empty packet of 3200 bytes has room
// for 3169, and for 2152 once a payload of 1000 is in.
size_t PacketPacker::Room() const {
  const size_t used = kPacketHead + bodySize_ + kPayloadHead;
  if (count_ >= kMaxPayloads || used > packetSize_) return 0;
  return packetSize_ - used;
}

// Appends one payload to the open packet, opening one when none is. On refusal neither `out` nor
// the packet changes, so the caller can close the packet and try again. From the first Add to
// Close the caller must pass the same vector and append nothing else to it.
bool PacketPacker::Add(const PacketPayload& p, std::vector<uint8_t>* out) {
  const size_t room = Room();
  if (!out || (room == 0 && (count_ != 0 || p.size != 0)) || p.size > room || p.size > 0xFFFF ||
      (p.size && !p.data)) {
    return false;
  }
  // The packet carries the earliest send time of its payloads, and the first payload replaces what
  // the previous packet left behind.
  if (count_ == 0 || p.sendTime < sendTime_) sendTime_ = p.sendTime;
  Out o;
  // Swapping lets Out append to the caller's vector without copying it; the swap after the payload
  // hands it back.
  o.b.swap(*out);
  if (count_ == 0) {
    // Room for the head, filled in as the packet closes.
    start_ = o.b.size();
    o.b.resize(start_ + kPacketHead);
  }
  o.U8(uint8_t((p.stream & 0x7F) | (p.key ? 0x80 : 0)));
  // Just the low byte of the object number is stored, so it wraps: object 256 is written as 0.
  o.U8(uint8_t(p.objectNumber));
  o.U32(p.objectOffset);
  // Length of the replicated data, which is the two DWORDs that follow: object size and
  // presentation time.
  o.U8(8);
  o.U32(p.objectSize);
  o.U32(p.presentationTime);
  o.U16(uint16_t(p.size));
  o.b.insert(o.b.end(), p.data, p.data + p.size);
  o.b.swap(*out);
  bodySize_ += kPayloadHead + p.size;
  ++count_;
  return true;
}

// Fills in the head that Add left room for and pads the packet to its fixed size. A 3200-byte
// packet holding one payload of 1000 gets 3200 - 14 - 1017 = 2169 bytes of padding. With no
// payload it does nothing, so it may be called again at the end.
void PacketPacker::Close(std::vector<uint8_t>* out) {
  if (count_ == 0) return;
  const size_t padding = packetSize_ - kPacketHead - bodySize_;
  Out head;
  head.U8(0x82);  // error correction data present, 2 bytes
  head.U8(0);
  head.U8(0);
  head.U8(0x11);  // several payloads; padding length as a WORD; fixed packet length
  head.U8(0x5D);  // replicated data BYTE, offset DWORD, object number BYTE, stream BYTE
  head.U16(uint16_t(padding));
  head.U32(sendTime_);
  head.U16(0);
  // The count shares its byte with the length type and has the low six bits, so a packet must not
  // hold more than 63 payloads.
  head.U8(uint8_t(0x80 | count_));  // payload lengths as WORDs
  std::copy(head.b.begin(), head.b.end(), out->begin() + ptrdiff_t(start_));
  out->resize(out->size() + padding, 0);
  bodySize_ = 0;
  count_ = 0;
}

std::vector<uint8_t> BuildSimpleIndexObject(const GUID& fileId, const SimpleIndex& index) {
  Out o;
  o.Guid(kSimpleIndexObject);
  // 56 is the fixed part before the entries, and each entry takes 6 bytes, a DWORD and a WORD: 100
  // entries give 656.
  o.U64(56 + index.entries.size() * 6);
  o.Guid(fileId);
  o.U64(index.interval);
  o.U32(index.maxPacketCount);
  o.U32(uint32_t(index.entries.size()));
  for (const SimpleIndexEntry& e : index.entries) {
    o.U32(e.packet);
    o.U16(e.packetCount);
  }
  return o.b;
}

namespace {

// A write may take just part of the data, so it goes on from where the last one stopped and
// retries when a signal interrupts it. On failure errno is set for the caller to read at once.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // no progress without a reason given
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

bool ReplaceHeader(const std::string& path, const Header& header, std::string* error, int* errorNumber) {
  // The errno of the call that failed, taken before any clean-up can
  // change it, so that the caller can tell a full disk apart.
  int failedErrno = 0;
  const auto fail = [error, errorNumber, &failedErrno](const char* why) {
    if (error) *error = why;
    if (errorNumber) *errorNumber = failedErrno;
    return false;
  };
  // Answers false so that it can stand after || in a chain: it runs just when the call before it
  // failed, and the chain still comes out false.
  const auto failedCall = [&failedErrno] {
    failedErrno = errno;
    return false;
  };
  File f;
  if (!OpenFile(path, &f, error)) return false;
  // The new header takes the old one's place when it fits (the rest is
  // padding); otherwise the file is written anew beside the old one and
  // renamed over it, so a failure never leaves a half-written file.
  Header h = header;
  const uint64_t rest = f.size - f.headerSize;
  // This first build serves to learn the size. The file size field has a fixed width, so filling
  // in its final value for the second build does not change the length.
  std::vector<uint8_t> bytes = BuildHeaderObject(h, 0);
  size_t target = bytes.size();
  // An old header of 5000 bytes and a new one of 1000 keep 5000, and the header is written in
  // place. With 1010 and 1000 the gap of 10 cannot hold a padding object, so the target becomes
  // 1034 and the whole file is rewritten.
  if (bytes.size() <= f.headerSize && f.headerSize - bytes.size() != 0) {
    // Room for a padding object (24 bytes at least), or a little more.
    target = f.headerSize - bytes.size() >= 24 ? f.headerSize : f.headerSize + 24;
  }
  h.fileSize = target + rest;
  bytes = BuildHeaderObject(h, target);
  if (bytes.size() == f.headerSize) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      failedCall();
      return fail("cannot open the file for writing");
    }
    const bool ok = (WriteAll(fd, bytes.data(), bytes.size()) || failedCall()) && (::fsync(fd) == 0 || failedCall());
    ::close(fd);
    return ok ? true : fail("cannot write the header");
  }
  // A hidden, unique sibling: a copy killed here leaves a file that the
  // sweep removes and that never blocks a later rewrite.
  const size_t slash = path.rfind('/');
  // The directory part of the path: "a/b" gives "a", "/b" gives "/", and a bare name gives the
  // current directory.
  SweepStaleTemporaries(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash),
                        StaleTempKind::HeaderRewrite);
  std::string temp = ReplacementTemplate(path, kHeaderRewriteSuffix);
  // The call writes the unique name into `temp` itself, which the rename and the unlink below rely
  // on. The suffix length leaves out the terminating zero.
  const int fd = ::mkostemps(temp.data(), int(sizeof kHeaderRewriteSuffix - 1), O_CLOEXEC);
  if (fd < 0) {
    failedCall();
    return fail("cannot create a file beside the original");
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) || failedCall();
  std::vector<uint8_t> buffer(1 << 20);
  // Copies everything after the old header from the descriptor opened at the start.
  for (uint64_t at = f.headerSize; ok && at < f.size;) {
    const ssize_t n = ::pread(f.fd, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), f.size - at)), off_t(at));
    if (n <= 0) {
      ok = failedCall();
      break;
    }
    ok = WriteAll(fd, buffer.data(), size_t(n)) || failedCall();
    at += uint64_t(n);
  }
  struct stat st {};
  // mkostemps creates the file readable and writable by its owner alone, so the original's
  // permission bits are carried over before the rename.
  if (ok && ::fstat(f.fd, &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  // The data must reach the disk before the rename, or a crash could leave the file's name on
  // incomplete content.
  ok = ok && (::fsync(fd) == 0 || failedCall());
  // The descriptor is closed even after a failure, but a close error is recorded just when all
  // went well before, so the first errno is kept.
  ok = (::close(fd) == 0 || (ok && failedCall())) && ok;
  if (!ok || (::rename(temp.c_str(), path.c_str()) != 0 && !failedCall())) {
    ::unlink(temp.c_str());
    return fail("cannot write the new file");
  }
  return true;
}

}  // namespace orv::asf
