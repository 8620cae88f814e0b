// ASF layer, file side: header objects, data packets and the simple index.

#include "platform/asf/AsfFile.h"
#include "platform/asf/AsfLeadingObjects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

namespace orv::asf {

namespace {

constexpr GUID MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  return GUID{d1,
              d2,
              d3,
              {uint8_t(d4 >> 56), uint8_t(d4 >> 48), uint8_t(d4 >> 40), uint8_t(d4 >> 32), uint8_t(d4 >> 24),
               uint8_t(d4 >> 16), uint8_t(d4 >> 8), uint8_t(d4)}};
}

// A header larger than this is refused before it is read: real headers are a
// few kilobytes, and the limit keeps a damaged size from allocating gigabytes.
constexpr uint64_t kMaxHeaderSize = 64u << 20;
// Packets larger than this are refused for the same reason.
constexpr uint64_t kMaxPacketSize = 1u << 20;

}  // namespace

const GUID kHeaderObject = MakeGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
const GUID kDataObject = MakeGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
const GUID kSimpleIndexObject = MakeGuid(0x33000890, 0xE5B1, 0x11CF, 0x89F400A0C90349CBull);
const GUID kFilePropertiesObject = MakeGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ull);
const GUID kStreamPropertiesObject = MakeGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ull);
const GUID kHeaderExtensionObject = MakeGuid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE300C00C205365ull);
const GUID kCodecListObject = MakeGuid(0x86D15240, 0x311D, 0x11D0, 0xA3A400A0C90348F6ull);
const GUID kScriptCommandObject = MakeGuid(0x1EFB1A30, 0x0B62, 0x11D0, 0xA39B00A0C90348F6ull);
const GUID kMarkerObject = MakeGuid(0xF487CD01, 0xA951, 0x11CF, 0x8EE600C00C205365ull);
const GUID kContentDescriptionObject = MakeGuid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
const GUID kExtendedContentDescriptionObject = MakeGuid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850ull);
const GUID kStreamBitratePropertiesObject = MakeGuid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82006097C9A2B2ull);
const GUID kContentEncryptionObject = MakeGuid(0x2211B3FB, 0xBD23, 0x11D2, 0xB4B700A0C955FC6Eull);
const GUID kExtendedContentEncryptionObject = MakeGuid(0x298AE614, 0x2622, 0x4C17, 0xB935DAE07EE9289Cull);
const GUID kExtendedStreamPropertiesObject = MakeGuid(0x14E6A5CB, 0xC672, 0x4332, 0x8399A96952065B5Aull);
const GUID kMetadataObject = MakeGuid(0xC5F8CBEA, 0x5BAF, 0x4877, 0x8467AA8C44FA4CCAull);
const GUID kMetadataLibraryObject = MakeGuid(0x44231C94, 0x9498, 0x49D1, 0xA1411D134E457054ull);
const GUID kLanguageListObject = MakeGuid(0x7C4346A9, 0xEFE0, 0x4BFC, 0xB229393EDE415C85ull);
const GUID kPaddingObject = MakeGuid(0x1806D474, 0xCADF, 0x4509, 0xA4BA9AABCB96AAE8ull);

const GUID kAudioMedia = MakeGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
const GUID kVideoMedia = MakeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
const GUID kCommandMedia = MakeGuid(0x59DACFC0, 0x59E6, 0x11D0, 0xA3AC00A0C90348F6ull);
const GUID kJfifMedia = MakeGuid(0xB61BE100, 0x5B4E, 0x11CF, 0xA8FD00805F5C442Bull);
const GUID kBinaryMedia = MakeGuid(0x3AFB65E2, 0x47EF, 0x40F2, 0xAC2C70A90D71D343ull);
const GUID kFileTransferMedia = MakeGuid(0x91BD222C, 0xF21C, 0x497A, 0x8B6D5AA86BFC0185ull);
const GUID kNoErrorCorrection = MakeGuid(0x20FB5700, 0x5B55, 0x11CF, 0xA8FD00805F5C442Bull);
const GUID kAudioSpread = MakeGuid(0xBFC3CD50, 0x618F, 0x11CF, 0x8BB200AA00B4E220ull);

// ---------------------------------------------------------------- cursor

bool LeCursor::Need(uint64_t n) {
  if (!ok_ || n > Remaining()) {
    ok_ = false;
    return false;
  }
  return true;
}

bool LeCursor::Skip(uint64_t n) {
  if (!Need(n)) return false;
  pos_ += size_t(n);
  return true;
}

uint8_t LeCursor::U8() { return Need(1) ? data_[pos_++] : 0; }

uint16_t LeCursor::U16() {
  if (!Need(2)) return 0;
  const uint16_t v = uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint32_t LeCursor::U32() {
  if (!Need(4)) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + size_t(i)];
  pos_ += 4;
  return v;
}

uint64_t LeCursor::U64() {
  const uint64_t lo = U32();
  const uint64_t hi = U32();
  return ok_ ? (hi << 32) | lo : 0;
}

GUID LeCursor::Guid() {
  GUID g{};
  g.Data1 = U32();
  g.Data2 = U16();
  g.Data3 = U16();
  if (const uint8_t* p = Bytes(8)) std::copy(p, p + 8, g.Data4);
  return ok_ ? g : GUID{};
}

uint32_t LeCursor::Sized(unsigned lengthType) {
  switch (lengthType & 3) {
    case 1:
      return U8();
    case 2:
      return U16();
    case 3:
      return U32();
    default:
      return 0;
  }
}

const uint8_t* LeCursor::Bytes(uint64_t n) {
  if (!Need(n)) return nullptr;
  const uint8_t* p = data_ + pos_;
  pos_ += size_t(n);
  return p;
}

std::u16string Utf16FromLe(const uint8_t* data, size_t size) {
  std::u16string text;
  if (!data) return text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

std::vector<uint8_t> Utf16ToLe(const std::u16string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

StreamInfo* Header::FindStream(uint16_t number) {
  for (StreamInfo& s : streams) {
    if (s.number == number) return &s;
  }
  return nullptr;
}

const StreamInfo* Header::FindStream(uint16_t number) const {
  return const_cast<Header*>(this)->FindStream(number);
}

// ---------------------------------------------------------------- header objects

namespace {

// A UTF-16 text of `bytes` bytes from the cursor; false on a short read.
bool ReadText(LeCursor& c, uint64_t bytes, std::u16string* out) {
  const uint8_t* p = c.Bytes(bytes);
  if (!p && bytes) return false;
  *out = Utf16FromLe(p, size_t(bytes));
  return c.Ok();
}

struct ObjectSpan {
  GUID id{};
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
};

// The next object of a list: 16-byte GUID, 64-bit size that includes the
// 24-byte object header and must fit what is left.
bool NextObject(LeCursor& c, ObjectSpan* obj, std::string* error) {
  obj->id = c.Guid();
  const uint64_t size = c.U64();
  if (!c.Ok()) {
    *error = "object header cut short";
    return false;
  }
  if (size < 24 || size - 24 > c.Remaining()) {
    *error = "object size outside its parent";
    return false;
  }
  obj->payloadSize = size_t(size - 24);
  obj->payload = c.Bytes(obj->payloadSize);
  return true;
}

bool ParseFileProperties(LeCursor c, Header* h) {
  h->fileId = c.Guid();
  h->fileSize = c.U64();
  h->creationDate = c.U64();
  h->dataPacketsCount = c.U64();
  h->playDuration = c.U64();
  h->sendDuration = c.U64();
  h->preroll = c.U64();
  h->flags = c.U32();
  h->minPacketSize = c.U32();
  h->maxPacketSize = c.U32();
  h->maxBitrate = c.U32();
  return c.Ok();
}

bool ParseStreamProperties(LeCursor c, Header* h, std::string* error) {
  StreamInfo s;
  s.type = c.Guid();
  s.errorCorrection = c.Guid();
  s.timeOffset = c.U64();
  const uint32_t typeLen = c.U32();
  const uint32_t ecLen = c.U32();
  const uint16_t flags = c.U16();
  c.U32();
  const uint8_t* typeData = c.Bytes(typeLen);
  const uint8_t* ecData = c.Bytes(ecLen);
  if (!c.Ok()) {
    *error = "stream properties cut short";
    return false;
  }
  s.number = flags & 0x7F;
  s.encrypted = (flags & 0x8000) != 0;
  if (s.number == 0) {
    *error = "stream number 0";
    return false;
  }
  s.typeSpecific.assign(typeData, typeData + typeLen);
  s.errorCorrectionData.assign(ecData, ecData + ecLen);
  if (StreamInfo* old = h->FindStream(s.number)) {
    // The stream properties object inside an extended stream properties
    // object may come after the extended one was read: keep what it set.
    s.hasExtended = old->hasExtended;
    if (old->hasExtended) {
      StreamInfo merged = *old;
      merged.type = s.type;
      merged.errorCorrection = s.errorCorrection;
      merged.timeOffset = s.timeOffset;
      merged.encrypted = s.encrypted;
      merged.typeSpecific = std::move(s.typeSpecific);
      merged.errorCorrectionData = std::move(s.errorCorrectionData);
      *old = std::move(merged);
      return true;
    }
    *error = "stream number used twice";
    return false;
  }
  h->streams.push_back(std::move(s));
  return true;
}

bool ParseExtendedStreamProperties(LeCursor c, Header* h, std::string* error) {
  StreamInfo e;
  e.hasExtended = true;
  e.startTime = c.U64();
  e.endTime = c.U64();
  e.dataBitrate = c.U32();
  e.bufferSize = c.U32();
  e.initialBufferFullness = c.U32();
  e.altDataBitrate = c.U32();
  e.altBufferSize = c.U32();
  e.altInitialBufferFullness = c.U32();
  e.maxObjectSize = c.U32();
  e.extendedFlags = c.U32();
  e.number = c.U16() & 0x7F;
  e.languageIndex = c.U16();
  e.avgTimePerFrame = c.U64();
  const uint16_t nameCount = c.U16();
  const uint16_t extCount = c.U16();
  for (uint16_t i = 0; i < nameCount && c.Ok(); ++i) {
    c.U16();
    const uint16_t len = c.U16();
    std::u16string name;
    if (ReadText(c, len, &name)) e.names.push_back(std::move(name));
  }
  for (uint16_t i = 0; i < extCount && c.Ok(); ++i) {
    StreamInfo::Extension x;
    x.system = c.Guid();
    x.size = c.U16();
    const uint32_t infoLength = c.U32();
    const uint8_t* info = c.Bytes(infoLength);
    if (!info) break;
    x.info.assign(info, info + infoLength);
    e.extensions.push_back(std::move(x));
  }
  if (!c.Ok() || e.number == 0) {
    *error = "extended stream properties damaged";
    return false;
  }
  StreamInfo* s = h->FindStream(e.number);
  if (!s) {
    h->streams.push_back(StreamInfo{});
    s = &h->streams.back();
    s->number = e.number;
  }
  const GUID type = s->type, ec = s->errorCorrection;
  const uint64_t offset = s->timeOffset;
  const bool encrypted = s->encrypted;
  std::vector<uint8_t> typeData = std::move(s->typeSpecific), ecData = std::move(s->errorCorrectionData);
  const uint32_t avg = s->averageBitrate;
  *s = std::move(e);
  s->type = type;
  s->errorCorrection = ec;
  s->timeOffset = offset;
  s->encrypted = encrypted;
  s->typeSpecific = std::move(typeData);
  s->errorCorrectionData = std::move(ecData);
  s->averageBitrate = avg;
  // An embedded stream properties object follows when bytes are left.
  if (c.Remaining() >= 24) {
    ObjectSpan obj;
    if (!NextObject(c, &obj, error)) return false;
    if (obj.id == kStreamPropertiesObject) {
      if (!ParseStreamProperties(LeCursor(obj.payload, obj.payloadSize), h, error)) return false;
    }
  }
  return true;
}

bool ParseCodecList(LeCursor c, Header* h) {
  c.Guid();
  const uint32_t count = c.U32();
  for (uint32_t i = 0; i < count && c.Ok(); ++i) {
    CodecEntry e;
    e.type = c.U16();
    const uint64_t nameLen = uint64_t(c.U16()) * 2;
    ReadText(c, nameLen, &e.name);
    const uint64_t descLen = uint64_t(c.U16()) * 2;
    ReadText(c, descLen, &e.description);
    const uint16_t infoLen = c.U16();
    const uint8_t* info = c.Bytes(infoLen);
    if (!c.Ok()) break;
    e.info.assign(info, info + infoLen);
    h->codecs.push_back(std::move(e));
  }
  return c.Ok();
}

bool ParseContentDescription(LeCursor c, Header* h) {
  uint16_t len[5];
  for (uint16_t& l : len) l = c.U16();
  std::u16string* texts[5] = {&h->title, &h->author, &h->copyright, &h->description, &h->rating};
  for (int i = 0; i < 5 && c.Ok(); ++i) ReadText(c, len[i], texts[i]);
  h->hasContentDescription = c.Ok();
  return c.Ok();
}

// Normalises a stored value of an ASF type (0 string, 1 bytes, 2 BOOL,
// 3 DWORD, 4 QWORD, 5 WORD, 6 GUID) into an attribute; false for a value
// whose size does not match its type.
bool MakeAttribute(uint16_t storedType, const uint8_t* value, size_t len, Attribute* a) {
  LeCursor c(value, len);
  switch (storedType) {
    case 0:
      a->type = kAttrString;
      a->value = Utf16ToLe(Utf16FromLe(value, len));
      return true;
    case 1:
      a->type = kAttrBinary;
      a->value.assign(value, value + len);
      return true;
    case 2: {
      // BOOL is 32 bits in the extended content description and 16 in the
      // metadata objects; the SDK hands out 32.
      if (len != 4 && len != 2) return false;
      const uint32_t v = len == 4 ? c.U32() : c.U16();
      a->type = kAttrBool;
      a->value = {uint8_t(v != 0), 0, 0, 0};
      return true;
    }
    case 3:
    case 4:
    case 5:
    case 6: {
      static const size_t kSize[] = {4, 8, 2, 16};
      static const uint32_t kType[] = {kAttrDword, kAttrQword, kAttrWord, kAttrGuid};
      if (len != kSize[storedType - 3]) return false;
      a->type = kType[storedType - 3];
      a->value.assign(value, value + len);
      return true;
    }
    default:
      return false;
  }
}

bool ParseExtendedContentDescription(LeCursor c, Header* h) {
  const uint16_t count = c.U16();
  for (uint16_t i = 0; i < count && c.Ok(); ++i) {
    Attribute a;
    const uint16_t nameLen = c.U16();
    ReadText(c, nameLen, &a.name);
    const uint16_t type = c.U16();
    const uint16_t valueLen = c.U16();
    const uint8_t* value = c.Bytes(valueLen);
    if (!c.Ok()) break;
    if (MakeAttribute(type, value, valueLen, &a)) h->attributes.push_back(std::move(a));
  }
  return c.Ok();
}

bool ParseMetadata(LeCursor c, Header* h, bool library) {
  const uint16_t count = c.U16();
  for (uint16_t i = 0; i < count && c.Ok(); ++i) {
    Attribute a;
    const uint16_t language = c.U16();
    a.stream = c.U16();
    const uint16_t nameLen = c.U16();
    const uint16_t type = c.U16();
    const uint32_t dataLen = c.U32();
    ReadText(c, nameLen, &a.name);
    const uint8_t* value = c.Bytes(dataLen);
    if (!c.Ok()) break;
    a.language = library ? language : 0;
    if (MakeAttribute(type, value, dataLen, &a)) h->attributes.push_back(std::move(a));
  }
  return c.Ok();
}

bool ParseScriptCommands(LeCursor c, Header* h) {
  c.Guid();
  const uint16_t commands = c.U16();
  const uint16_t types = c.U16();
  for (uint16_t i = 0; i < types && c.Ok(); ++i) {
    std::u16string t;
    if (ReadText(c, uint64_t(c.U16()) * 2, &t)) h->scriptTypes.push_back(std::move(t));
  }
  for (uint16_t i = 0; i < commands && c.Ok(); ++i) {
    ScriptCommand s;
    s.timeMs = c.U32();
    s.typeIndex = c.U16();
    if (ReadText(c, uint64_t(c.U16()) * 2, &s.name) && s.typeIndex < h->scriptTypes.size()) {
      h->scripts.push_back(std::move(s));
    }
  }
  return c.Ok();
}

bool ParseMarkers(LeCursor c, Header* h) {
  c.Guid();
  const uint32_t count = c.U32();
  c.U16();
  ReadText(c, c.U16(), &h->markerName);
  for (uint32_t i = 0; i < count && c.Ok(); ++i) {
    Marker m;
    m.offset = c.U64();
    m.presentationTime = c.U64();
    m.entryLength = c.U16();
    m.sendTime = c.U32();
    m.flags = c.U32();
    if (ReadText(c, uint64_t(c.U32()) * 2, &m.description)) h->markers.push_back(std::move(m));
  }
  return c.Ok();
}

bool ParseStreamBitrates(LeCursor c, Header* h) {
  const uint16_t count = c.U16();
  for (uint16_t i = 0; i < count && c.Ok(); ++i) {
    const uint16_t flags = c.U16();
    const uint32_t bitrate = c.U32();
    if (!c.Ok()) break;
    if (StreamInfo* s = h->FindStream(flags & 0x7F)) s->averageBitrate = bitrate;
  }
  return c.Ok();
}

bool ParseLanguages(LeCursor c, Header* h) {
  const uint16_t count = c.U16();
  for (uint16_t i = 0; i < count && c.Ok(); ++i) {
    std::u16string l;
    if (ReadText(c, c.U8(), &l)) h->languages.push_back(std::move(l));
  }
  return c.Ok();
}

bool ParseObjectList(LeCursor c, Header* h, bool inExtension, std::string* error);

// One object of the header or of the header extension. Damage inside an
// optional object (texts, attributes, markers) drops what it could not read;
// damage in what the packets depend on fails the header.
bool ParseOneObject(const ObjectSpan& o, Header* h, bool inExtension, std::string* error) {
  const LeCursor c(o.payload, o.payloadSize);
  if (o.id == kFilePropertiesObject) {
    if (!ParseFileProperties(c, h)) {
      *error = "file properties cut short";
      return false;
    }
  } else if (o.id == kStreamPropertiesObject) {
    return ParseStreamProperties(c, h, error);
  } else if (o.id == kHeaderExtensionObject && !inExtension) {
    LeCursor e = c;
    e.Guid();
    e.U16();
    const uint32_t dataSize = e.U32();
    if (!e.Ok() || dataSize > e.Remaining()) {
      *error = "header extension size outside its object";
      return false;
    }
    return ParseObjectList(LeCursor(o.payload + e.Position(), dataSize), h, true, error);
  } else if (o.id == kExtendedStreamPropertiesObject) {
    return ParseExtendedStreamProperties(c, h, error);
  } else if (o.id == kCodecListObject) {
    ParseCodecList(c, h);
  } else if (o.id == kContentDescriptionObject) {
    ParseContentDescription(c, h);
  } else if (o.id == kExtendedContentDescriptionObject) {
    ParseExtendedContentDescription(c, h);
  } else if (o.id == kMetadataObject) {
    ParseMetadata(c, h, false);
  } else if (o.id == kMetadataLibraryObject) {
    ParseMetadata(c, h, true);
  } else if (o.id == kScriptCommandObject) {
    ParseScriptCommands(c, h);
  } else if (o.id == kMarkerObject) {
    ParseMarkers(c, h);
  } else if (o.id == kStreamBitratePropertiesObject) {
    ParseStreamBitrates(c, h);
  } else if (o.id == kLanguageListObject) {
    ParseLanguages(c, h);
  } else if (o.id == kContentEncryptionObject || o.id == kExtendedContentEncryptionObject) {
    h->protectedContent = true;
  }
  return true;
}

bool ParseObjectList(LeCursor c, Header* h, bool inExtension, std::string* error) {
  std::vector<ObjectSpan> objects;
  // Trailing bytes too short for an object header are ignored.
  while (c.Remaining() >= 24) {
    ObjectSpan o;
    if (!NextObject(c, &o, error)) return false;
    objects.push_back(o);
  }
  // Stream properties first, so that the bitrate and extended objects find
  // their streams whatever the order in the file.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ObjectSpan& o : objects) {
      if ((o.id == kStreamPropertiesObject) != (pass == 0)) continue;
      if (!ParseOneObject(o, h, inExtension, error)) return false;
    }
  }
  return true;
}

}  // namespace

bool ParseHeaderObjects(const uint8_t* data, size_t size, Header* header, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  *header = Header{};
  LeCursor c(data, size);
  const uint32_t count = c.U32();
  c.U8();
  c.U8();
  if (!c.Ok()) {
    *error = "header object cut short";
    return false;
  }
  (void)count;  // the list is read to the end of the object; the count is advisory
  bool haveFileProperties = false;
  {
    LeCursor scan(data + 6, size - 6);
    ObjectSpan o;
    std::string ignored;
    while (scan.Remaining() >= 24 && NextObject(scan, &o, &ignored)) {
      if (o.id == kFilePropertiesObject) haveFileProperties = true;
    }
  }
  if (!haveFileProperties) {
    *error = "no file properties object";
    return false;
  }
  if (!ParseObjectList(LeCursor(data + 6, size - 6), header, false, error)) return false;
  // Streams seen only in an extended stream properties object have no type.
  header->streams.erase(std::remove_if(header->streams.begin(), header->streams.end(),
                                       [](const StreamInfo& s) { return s.type == GUID_NULL; }),
                        header->streams.end());
  if (header->streams.empty()) {
    *error = "no streams";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- data packets

namespace {

// The payloads of a data packet whose header ends at `start` and whose own
// bytes end at `end`. False when they do not parse; `out` then holds the
// payloads read before the damage.
bool ParsePayloads(const uint8_t* data, size_t start, size_t end, uint8_t flags, uint8_t props,
                   std::vector<Payload>* out) {
  out->clear();
  LeCursor body(data, end);
  body.Skip(start);
  const bool multiple = flags & 1;
  unsigned count = 1;
  unsigned payloadLengthType = 0;
  if (multiple) {
    const uint8_t pf = body.U8();
    count = pf & 0x3F;
    payloadLengthType = pf >> 6;
    if (!body.Ok() || count == 0) return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    Payload p;
    const uint8_t sn = body.U8();
    p.stream = sn & 0x7F;
    p.key = (sn & 0x80) != 0;
    p.objectNumber = body.Sized(props >> 4);
    const uint32_t offsetField = body.Sized(props >> 2);
    const uint32_t replicatedLen = body.Sized(props);
    const uint8_t* replicated = body.Bytes(replicatedLen);
    if (!body.Ok()) return false;
    uint64_t length = 0;
    if (multiple) {
      length = body.Sized(payloadLengthType);
      if (!body.Ok()) return false;
    } else {
      length = body.Remaining();
    }
    const uint8_t* payloadData = body.Bytes(length);
    if (!body.Ok() || p.stream == 0) return false;
    if (replicatedLen == 1) {
      // Compressed payload: the offset field is the presentation time, the
      // replicated byte the time step, and the data a list of whole media
      // objects, each behind a one-byte length.
      const uint8_t delta = replicated[0];
      LeCursor sub(payloadData, size_t(length));
      uint32_t time = offsetField;
      uint32_t object = p.objectNumber;
      while (sub.Remaining() > 0) {
        const uint8_t len = sub.U8();
        const uint8_t* d = sub.Bytes(len);
        if (!sub.Ok()) return false;
        Payload q = p;
        q.objectNumber = object++;
        q.objectOffset = 0;
        q.objectSize = len;
        q.presentationTime = time;
        q.compressed = true;
        q.data = d;
        q.size = len;
        out->push_back(q);
        time += delta;
      }
      continue;
    }
    if (replicatedLen < 8) return false;
    LeCursor r(replicated, replicatedLen);
    p.objectSize = r.U32();
    p.presentationTime = r.U32();
    p.objectOffset = offsetField;
    if (uint64_t(p.objectOffset) + length > p.objectSize) return false;
    p.data = payloadData;
    p.size = size_t(length);
    out->push_back(p);
  }
  return true;
}

}  // namespace

bool ParseDataPacket(const uint8_t* data, size_t size, std::vector<Payload>* out) {
  out->clear();
  LeCursor c(data, size);
  uint8_t flags = c.U8();
  if (flags & 0x80) {
    // Error correction data: its length in the low four bits; the length
    // type bits must be zero and the opaque-data bit clear.
    if (flags & 0x70) return false;
    c.Skip(flags & 0x0F);
    flags = c.U8();
  }
  const uint8_t props = c.U8();
  const uint32_t packetLength = c.Sized(flags >> 5);
  c.Sized(flags >> 1);  // sequence
  const uint32_t padding = c.Sized(flags >> 3);
  c.U32();  // send time
  c.U16();  // duration
  if (!c.Ok()) return false;
  // A packet length, when given, is where the packet's own bytes end; what
  // follows up to the fixed packet size is padding too.
  size_t end = size;
  if (packetLength != 0) {
    if (packetLength > size || packetLength < c.Position()) return false;
    end = packetLength;
  }
  // Some writers give the packet length without the padding and pad after
  // it up to the fixed size: the padding then lies beyond the packet
  // length, and the packet's own bytes end there.
  const bool paddedAfterLength = packetLength != 0 && uint64_t(packetLength) + padding == size;
  if (padding > end - c.Position()) {
    if (!paddedAfterLength) return false;
  } else {
    // Padding that would fit inside the stated length is taken to lie
    // there, as the format has it; a packet whose payloads then run into
    // that padding is read again with the padding after the length (the
    // last packet of such a writer, whose length leaves room for both).
    if (ParsePayloads(data, c.Position(), end - padding, flags, props, out)) return true;
    if (!paddedAfterLength) return false;
  }
  return ParsePayloads(data, c.Position(), end, flags, props, out);
}

bool ParseSimpleIndex(const uint8_t* data, size_t size, SimpleIndex* index) {
  LeCursor c(data, size);
  c.Guid();
  index->interval = c.U64();
  index->maxPacketCount = c.U32();
  const uint32_t count = c.U32();
  if (!c.Ok() || uint64_t(count) * 6 > c.Remaining() || index->interval == 0) return false;
  index->entries.resize(count);
  for (SimpleIndexEntry& e : index->entries) {
    e.packet = c.U32();
    e.packetCount = c.U16();
  }
  return c.Ok();
}

// ---------------------------------------------------------------- files

File::~File() {
  if (fd >= 0) ::close(fd);
}

namespace {

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
    offset += uint64_t(r);
  }
  return true;
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// What an opening learns from a file's header, data object and index, kept
// for the next openings of the unchanged file: a probe opens a file through
// two readers one after the other, and a join opens it again, and each of
// those would otherwise read and parse the same header.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

struct ReadHeader {
  FileStamp stamp;
  Header header;
  uint64_t headerSize = 0, dataOffset = 0, packetSize = 0, packetCount = 0, statedPacketCount = 0;
  SimpleIndex index;
  bool hasIndex = false;
};

// A few files: the probes of a batch run a few at a time.
constexpr size_t kKeptHeaders = 8;
// A file changed within the last two seconds may still change within its
// time stamps' resolution: its header is read every time.
constexpr int64_t kSettledNs = 2000000000;

struct HeaderStore {
  std::mutex mutex;
  std::vector<std::shared_ptr<const ReadHeader>> kept;  // the latest first
};
// Never destroyed, like the buffer store below.
HeaderStore& Headers() {
  static HeaderStore* const store = new HeaderStore;
  return *store;
}
std::atomic<uint64_t> g_headerReads{0};

FileStamp StampOf(const struct stat& st) {
  return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::atomic<int64_t (*)()> g_settleClock{nullptr};

bool IsSettled(const FileStamp& stamp) {
  int64_t nowNs = 0;
  if (int64_t (*clock)() = g_settleClock.load()) {
    nowNs = clock();
  } else {
    struct timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  }
  const int64_t settled = nowNs - kSettledNs;
  return stamp.modifiedNs <= settled && stamp.changedNs <= settled;
}

std::shared_ptr<const ReadHeader> FindReadHeader(const FileStamp& stamp) {
  HeaderStore& store = Headers();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const auto& h : store.kept)
    if (h->stamp == stamp) return h;
  return nullptr;
}

void KeepReadHeader(const FileStamp& stamp, const File& file) {
  std::shared_ptr<ReadHeader> h;
  try {
    h = std::make_shared<ReadHeader>();
    h->stamp = stamp;
    h->header = file.header;
    h->index = file.index;
  } catch (const std::bad_alloc&) {
    return;  // the next opening reads the header again
  }
  h->headerSize = file.headerSize;
  h->dataOffset = file.dataOffset;
  h->packetSize = file.packetSize;
  h->packetCount = file.packetCount;
  h->statedPacketCount = file.statedPacketCount;
  h->hasIndex = file.hasIndex;
  HeaderStore& store = Headers();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto& kept = store.kept;
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const auto& k) { return k->stamp == stamp; }), kept.end());
  try {
    kept.insert(kept.begin(), std::move(h));
  } catch (const std::bad_alloc&) {
    return;
  }
  if (kept.size() > kKeptHeaders) kept.pop_back();
}

bool TakeReadHeader(const ReadHeader& h, File* file) {
  try {
    file->header = h.header;
    file->index = h.index;
  } catch (const std::bad_alloc&) {
    return false;
  }
  file->headerSize = h.headerSize;
  file->dataOffset = h.dataOffset;
  file->packetSize = h.packetSize;
  file->packetCount = h.packetCount;
  file->statedPacketCount = h.statedPacketCount;
  file->hasIndex = h.hasIndex;
  return true;
}

bool ReadFileHeader(int fd, File* file, std::string* error);

}  // namespace

uint64_t HeaderReadCount() { return g_headerReads.load(); }

void SetHeaderSettleClock(int64_t (*nowNs)()) { g_settleClock.store(nowNs); }

bool OpenDescriptor(int fd, File* file, std::string* error) {
  if (file->fd >= 0) ::close(file->fd);
  file->fd = fd;
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) return Fail(error, "cannot read the file");
  if (!S_ISREG(st.st_mode)) return Fail(error, "not a regular file");
  file->size = uint64_t(st.st_size);
  const FileStamp stamp = StampOf(st);
  const bool settled = IsSettled(stamp);
  if (settled) {
    const std::shared_ptr<const ReadHeader> known = FindReadHeader(stamp);
    if (known && TakeReadHeader(*known, file)) return true;
  }
  if (!ReadFileHeader(fd, file, error)) return false;
  if (settled) KeepReadHeader(stamp, *file);
  return true;
}

namespace {

bool ReadFileHeader(int fd, File* file, std::string* error) {
  g_headerReads.fetch_add(1);
  uint8_t head[30];
  if (file->size < 30 || !ReadAt(fd, 0, head, sizeof head)) return Fail(error, "file too short");
  LeCursor c(head, sizeof head);
  if (c.Guid() != kHeaderObject) return Fail(error, "no ASF header object");
  const uint64_t headerSize = c.U64();
  if (headerSize < 30 || headerSize > file->size || headerSize > kMaxHeaderSize) {
    return Fail(error, "header size outside the file");
  }
  std::vector<uint8_t> bytes(size_t(headerSize - 24));
  if (!ReadAt(fd, 24, bytes.data(), bytes.size())) return Fail(error, "cannot read the header");
  std::string reason;
  if (!ParseHeaderObjects(bytes.data(), bytes.size(), &file->header, &reason)) {
    if (error) *error = reason;
    return false;
  }
  file->headerSize = headerSize;

  // The data object follows the header object.
  uint8_t dataHead[50];
  if (headerSize + 50 > file->size || !ReadAt(fd, headerSize, dataHead, sizeof dataHead)) {
    return Fail(error, "no data object");
  }
  LeCursor d(dataHead, sizeof dataHead);
  if (d.Guid() != kDataObject) return Fail(error, "no data object after the header");
  const uint64_t dataSize = d.U64();
  d.Guid();
  const uint64_t declaredPackets = d.U64();
  const Header& h = file->header;
  if (h.minPacketSize != h.maxPacketSize || h.maxPacketSize == 0 || h.maxPacketSize > kMaxPacketSize) {
    return Fail(error, "packet size not fixed or out of range");
  }
  file->packetSize = h.maxPacketSize;
  file->dataOffset = headerSize + 50;
  // The data object's size may be 0 or wrong in a file cut short or still
  // being written: count the packets the file really holds.
  uint64_t dataEnd = file->size;
  if (dataSize >= 50 && dataSize <= file->size - headerSize) dataEnd = headerSize + dataSize;
  uint64_t packets = (dataEnd - file->dataOffset) / file->packetSize;
  if (declaredPackets != 0 && declaredPackets < packets) packets = declaredPackets;
  file->packetCount = packets;
  file->statedPacketCount = 0;
  if ((h.flags & 1) == 0) {
    if (declaredPackets != 0) {
      file->statedPacketCount = declaredPackets;
    } else if (dataSize > 50) {
      file->statedPacketCount = (dataSize - 50) / file->packetSize;
    }
  }

  // A simple index after the data object, when one is there.
  uint64_t at = dataEnd;
  file->hasIndex = false;
  while (at + 24 <= file->size) {
    uint8_t oh[24];
    if (!ReadAt(fd, at, oh, sizeof oh)) break;
    LeCursor oc(oh, sizeof oh);
    const GUID id = oc.Guid();
    const uint64_t size = oc.U64();
    if (size < 24 || size > file->size - at) break;
    if (id == kSimpleIndexObject && !file->hasIndex && size - 24 <= kMaxHeaderSize) {
      std::vector<uint8_t> ib(size_t(size - 24));
      if (ReadAt(fd, at + 24, ib.data(), ib.size()) && ParseSimpleIndex(ib.data(), ib.size(), &file->index)) {
        file->hasIndex = true;
      }
    }
    at += size;
  }
  return true;
}

}  // namespace

bool OpenFile(const std::string& path, File* file, std::string* error) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the
  // descriptor is then refused as no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(error, "cannot open the file");
  return OpenDescriptor(fd, file, error);
}

bool IsCutShort(const File& file) { return file.statedPacketCount > file.packetCount; }

bool ReadPackets(const File& file, uint64_t first, uint64_t count, std::vector<uint8_t>* buffer) {
  if (count == 0 || first >= file.packetCount || count > file.packetCount - first) return false;
  buffer->resize(size_t(count * file.packetSize));
  return ReadAt(file.fd, file.dataOffset + first * file.packetSize, buffer->data(), buffer->size());
}

bool ReadPacket(const File& file, uint64_t n, std::vector<uint8_t>* buffer) { return ReadPackets(file, n, 1, buffer); }

bool ReadPackets(const File& file, uint64_t first, uint64_t count, uint8_t* out) {
  if (!out || count == 0 || first >= file.packetCount || count > file.packetCount - first) return false;
  return ReadAt(file.fd, file.dataOffset + first * file.packetSize, out, size_t(count * file.packetSize));
}

// ------------------------------------------------------------ read buffers

namespace {

// Released read buffers, the latest last. A few are kept: in a join one
// reader reads at a time, and files are probed one after another.
struct StoredBuffer {
  uint8_t* data;
  size_t capacity;
  uint64_t token;  // the release that put it here
};
struct BufferStore {
  static constexpr size_t kKept = 4;
  std::mutex mutex;
  std::vector<StoredBuffer> kept;
  uint64_t lastToken = 0;
};
// Never destroyed, so that a reader released during the program's exit
// still finds it; what it keeps stays reachable.
BufferStore& Buffers() {
  static BufferStore* const store = new BufferStore;
  return *store;
}

}  // namespace

uint8_t* PacketBuffer::Get(size_t bytes, bool* kept) {
  if (kept) *kept = data_ != nullptr && capacity_ >= bytes;
  if (data_ && capacity_ >= bytes) return data_;
  Release();
  BufferStore& store = Buffers();
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    // The block this buffer released last, when no other took it since;
    // else the latest block that is large enough.
    auto pick = store.kept.end();
    for (auto it = store.kept.begin(); it != store.kept.end(); ++it) {
      if (it->capacity < bytes) continue;
      pick = it;
      if (it->token == token_) {
        if (kept) *kept = true;
        break;
      }
    }
    if (pick != store.kept.end()) {
      data_ = pick->data;
      capacity_ = pick->capacity;
      store.kept.erase(pick);
    }
  }
  token_ = 0;
  if (!data_) {
    data_ = new uint8_t[bytes];
    capacity_ = bytes;
  }
  return data_;
}

void PacketBuffer::Release() {
  if (!data_) return;
  BufferStore& store = Buffers();
  uint8_t* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    token_ = ++store.lastToken;
    // A full store lets its oldest block go.
    if (store.kept.size() >= BufferStore::kKept) {
      dropped = store.kept.front().data;
      store.kept.erase(store.kept.begin());
    }
    store.kept.push_back({data_, capacity_, token_});
  }
  delete[] dropped;
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace orv::asf

namespace orv::asf {

bool ReadLeadingObjects(int fd, uint64_t maxBytes, const std::function<bool(const LeadingObjects&)>& enough,
                        LeadingObjects* out) {
  File file;  // owns fd from here on
  if (!OpenDescriptor(fd, &file, nullptr) || !out || file.packetSize == 0) return false;
  *out = LeadingObjects{};
  out->prerollMs = file.header.preroll;
  out->packetSize = file.packetSize;
  for (const StreamInfo& s : file.header.streams)
    out->streams.push_back({s.number, s.type == kVideoMedia, s.type == kAudioMedia, !s.extensions.empty()});
  // Each stream's object still coming in: its place in `objects`, its
  // number and the bytes come so far.
  struct Open {
    size_t index = 0;
    uint32_t number = 0, received = 0;
    bool open = false;
  };
  Open open[128];
  // Sixteen packets a read: no more than a few beyond the last one needed.
  constexpr uint64_t kBatch = 16;
  std::vector<uint8_t> batch;
  std::vector<Payload> payloads;
  const uint64_t last = std::min(maxBytes / file.packetSize + 1, file.packetCount);
  for (uint64_t first = 0; first < last; first += kBatch) {
    const uint64_t count = std::min(kBatch, last - first);
    if (!ReadPackets(file, first, count, &batch)) return false;
    for (uint64_t n = 0; n < count; ++n) {
      if (!ParseDataPacket(batch.data() + n * file.packetSize, size_t(file.packetSize), &payloads)) return false;
      for (const Payload& p : payloads) {
        if (p.compressed || p.objectSize == 0 || p.stream >= 128) return false;
        Open& o = open[p.stream];
        if (p.objectOffset == 0) {
          if (o.open) return false;  // the one before never completed
          o = Open{out->objects.size(), p.objectNumber, 0, true};
          out->objects.push_back({p.stream, p.presentationTime, p.objectSize, first + n});
        } else if (!o.open || p.objectNumber != o.number || p.objectOffset != o.received ||
                   p.objectSize != out->objects[o.index].size) {
          return false;
        }
        LeadingObject& x = out->objects[o.index];
        if (p.size > x.size - o.received) return false;
        o.received += uint32_t(p.size);
        if (o.received == x.size) {
          x.complete = true;
          x.lastPacket = first + n;
          ++out->completed[p.stream];
          o.open = false;
        }
      }
      if (enough(*out)) return true;
    }
  }
  return false;
}

}  // namespace orv::asf
