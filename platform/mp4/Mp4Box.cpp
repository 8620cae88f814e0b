// Box walking and sample-entry parsing shared by the MP4 reader and writer.

#include "platform/mp4/Mp4Internal.h"

namespace orv::mp4 {

// Takes the highest byte first, so 0x61766331 becomes "avc1". Bytes are copied as they are, so a
// damaged code can put unprintable characters into the text.
std::string FourCCText(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = char((code >> (24 - 8 * i)) & 0xFF);
    s[size_t(i)] = c;
  }
  return s;
}

// The bounds check behind the cursor's reads. One failure clears ok_, and every later call then
// fails too, so a parser can read several fields and test Ok() once at the end. Comparing n with
// size_ - pos_ avoids the overflow that pos_ + n could have; it relies on pos_ never passing
// size_.
bool ByteCursor::Need(size_t n) {
  if (!ok_ || n > size_ - pos_) {
    ok_ = false;
    return false;
  }
  return true;
}

bool ByteCursor::Skip(size_t n) {
  if (!Need(n)) return false;
  pos_ += n;
  return true;
}

uint8_t ByteCursor::U8() {
  if (!Need(1)) return 0;
  return data_[pos_++];
}

uint16_t ByteCursor::U16() {
  if (!Need(2)) return 0;
  const uint16_t v = uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

uint32_t ByteCursor::U32() {
  if (!Need(4)) return 0;
  const uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                     (uint32_t(data_[pos_ + 2]) << 8) | data_[pos_ + 3];
  pos_ += 4;
  return v;
}

// Built from two U32 reads, so with 4 to 7 bytes left the high half is read before the low half
// fails. The value means something only while Ok() holds.
uint64_t ByteCursor::U64() {
  const uint64_t hi = U32();
  const uint64_t lo = U32();
  return (hi << 32) | lo;
}

const uint8_t* ByteCursor::Bytes(size_t n) {
  if (!Need(n)) return nullptr;
  const uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

// Reads one box at the cursor and leaves the cursor just past it, so repeated calls walk the
// siblings. The Box points into the caller's buffer and owns nothing. On failure the box is not
// written, but the cursor may already have moved into the header.
bool NextBox(ByteCursor& c, Box* box, std::string* error) {
  const uint8_t* start = c.Here();
  const size_t left = c.Remaining();
  if (left < 8) {
    if (error) *error = "box header cut short";
    return false;
  }
  uint64_t size = c.U32();
  const uint32_t type = c.U32();
  size_t header = 8;
  // A 32-bit size of 1 means the real size follows the type as 64 bits, making the header 16
  // bytes. A size of 0 means the box runs to the end of its parent.
  if (size == 1) {
    if (left < 16) {
      if (error) *error = "box header cut short";
      return false;
    }
    size = c.U64();
    header = 16;
  } else if (size == 0) {
    size = left;
  }
  // A uuid box carries a 16-byte extended type after the normal header, which is kept out of the
  // payload.
  if (type == FourCC("uuid")) header += 16;
  if (size < header || size > left) {
    if (error) *error = "box '" + FourCCText(type) + "' has a size that does not fit its parent";
    return false;
  }
  box->type = type;
  box->start = start;
  box->size = size_t(size);
  box->payload = start + header;
  box->payloadSize = size_t(size) - header;
  // Only 8 or 16 bytes have been read so far, even for a uuid box. The size check above guarantees
  // that size is at least this much, so the subtraction cannot wrap.
  const size_t consumed = size_t(c.Here() - start);
  c.Skip(size_t(size) - consumed);
  return true;
}

// Gives the first match among direct children only. A malformed box before the match ends the
// search as not found.
bool FindChild(const uint8_t* data, size_t size, uint32_t type, Box* out) {
  ByteCursor c(data, size);
  while (c.Remaining() >= 8) {
    Box b;
    if (!NextBox(c, &b, nullptr)) return false;
    if (b.type == type) {
      *out = b;
      return true;
    }
  }
  return false;
}

// Counts from the start of the entry, its 8-byte box header included. Returns 0 for other
// handlers, unknown sound versions and entries too short to hold the fixed fields; callers take 0
// as "no child boxes".
size_t SampleEntryChildOffset(uint32_t handler, const uint8_t* entry, size_t size) {
  size_t offset = 0;
  if (handler == FourCC("vide")) {
    offset = 86;
  } else if (handler == FourCC("soun")) {
    if (size < 18) return 0;
    const uint16_t version = uint16_t((entry[16] << 8) | entry[17]);
    offset = version == 0 ? 36 : version == 1 ? 52 : version == 2 ? 72 : 0;
  }
  return offset != 0 && offset <= size ? offset : 0;
}

namespace {

// Expandable size of an MPEG-4 descriptor (1 to 4 bytes of 7 bits).
bool DescriptorHeader(ByteCursor& c, uint8_t* tag, size_t* length) {
  *tag = c.U8();
  uint32_t len = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = c.U8();
    // The top bit of each byte says another follows: 0x81 0x02 gives (1 << 7) | 2 = 130.
    len = (len << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  *length = len;
  return c.Ok() && len <= c.Remaining();
}

// Each descriptor gets its own cursor limited to its stated length, so an inner field cannot read
// into what follows its parent.
bool ParseEsds(const uint8_t* data, size_t size, SampleEntryInfo* info) {
  ByteCursor c(data, size);
  c.Skip(4);  // version and flags
  uint8_t tag = 0;
  size_t len = 0;
  if (!DescriptorHeader(c, &tag, &len) || tag != 0x03) return false;
  ByteCursor es(c.Here(), len);
  es.Skip(2);  // ES_ID
  const uint8_t flags = es.U8();
  // Each flag announces an optional field that must be stepped over to reach the next descriptor;
  // the middle one is a string led by its length byte.
  if (flags & 0x80) es.Skip(2);
  if (flags & 0x40) es.Skip(es.U8());
  if (flags & 0x20) es.Skip(2);
  if (!DescriptorHeader(es, &tag, &len) || tag != 0x04) return false;
  ByteCursor dc(es.Here(), len);
  info->objectType = dc.U8();
  dc.Skip(1 + 3 + 4);  // stream type, buffer size, max bit rate
  info->avgBitrate = dc.U32();
  if (!dc.Ok()) return false;
  info->hasEsds = true;
  // The fixed fields are already stored, so a bad descriptor from here on ends the walk without
  // failing the parse; decoderConfig then stays empty.
  while (dc.Remaining() >= 2) {
    if (!DescriptorHeader(dc, &tag, &len)) break;
    if (tag == 0x05) {
      const uint8_t* p = dc.Bytes(len);
      info->decoderConfig.assign(p, p + len);
      break;
    }
    dc.Skip(len);
  }
  return true;
}

bool ParseAvcC(const uint8_t* data, size_t size, SampleEntryInfo* info, std::string* error) {
  ByteCursor c(data, size);
  c.Skip(5);
  // The count sits in the low five bits, so 0xE1 means one set.
  const uint8_t spsCount = c.U8() & 0x1F;
  for (int i = 0; i < spsCount && c.Ok(); ++i) {
    const uint16_t len = c.U16();
    const uint8_t* p = c.Bytes(len);
    if (p) info->sps.emplace_back(p, p + len);
  }
  const uint8_t ppsCount = c.U8();
  for (int i = 0; i < ppsCount && c.Ok(); ++i) {
    const uint16_t len = c.U16();
    const uint8_t* p = c.Bytes(len);
    if (p) info->pps.emplace_back(p, p + len);
  }
  if (!c.Ok()) {
    if (error) *error = "avcC record lists more parameter sets than it holds";
    return false;
  }
  info->hasAvcC = true;
  return true;
}

// Walks the record only to prove its lengths fit; nothing is stored.
bool CheckHvcC(const uint8_t* data, size_t size, std::string* error) {
  ByteCursor c(data, size);
  c.Skip(22);
  const uint8_t arrays = c.U8();
  for (int a = 0; a < arrays && c.Ok(); ++a) {
    c.Skip(1);
    const uint16_t count = c.U16();
    for (int i = 0; i < count && c.Ok(); ++i) c.Skip(c.U16());
  }
  if (!c.Ok()) {
    if (error) *error = "hvcC record lists more parameter sets than it holds";
    return false;
  }
  return true;
}

}  // namespace

// Offsets here count from the entry's box header. On failure info may already hold some fields, so
// callers should use it only after true.
bool ParseSampleEntry(uint32_t handler, const uint8_t* entry, size_t size, SampleEntryInfo* info, std::string* error) {
  ByteCursor c(entry, size);
  c.Skip(4);
  info->format = c.U32();
  info->formatText = FourCCText(info->format);
  if (!c.Ok()) {
    if (error) *error = "sample entry cut short";
    return false;
  }
  if (handler == FourCC("vide") && size >= 36) {
    ByteCursor v(entry + 32, size - 32);
    info->width = v.U16();
    info->height = v.U16();
  } else if (handler == FourCC("soun") && size >= 28) {
    ByteCursor a(entry + 16, size - 16);
    const uint16_t version = a.U16();
    a.Skip(6);
    info->channels = a.U16();
    // Version 2 sound entries hold the real channel count in a 32-bit field at byte 48. The mask
    // keeps it non-negative as an int.
    if (version == 2 && size >= 52) {
      ByteCursor v2(entry + 48, 4);
      info->channels = int(v2.U32() & 0x7FFFFFFF);
    }
  }
  info->childOffset = SampleEntryChildOffset(handler, entry, size);
  // An entry whose child boxes cannot be located still succeeds, with its format and any size or
  // channel count read above.
  if (info->childOffset == 0) return true;
  // The entry's own boxes. Some writers pad the end with zero bytes; a short
  // tail that is not a box ends the walk without failing.
  ByteCursor children(entry + info->childOffset, size - info->childOffset);
  // Eight or more zero bytes read as a box of size 0, which takes up the rest and ends the loop.
  while (children.Remaining() >= 8) {
    Box b;
    if (!NextBox(children, &b, error)) return false;
    if (b.type == FourCC("esds")) {
      if (!ParseEsds(b.payload, b.payloadSize, info)) {
        if (error) *error = "esds descriptor does not fit its box";
        return false;
      }
    } else if (b.type == FourCC("wave")) {
      // QuickTime sound entries keep the esds one level deeper.
      Box inner;
      // A wave box without an esds is accepted; only an esds that is present and malformed fails
      // the entry.
      if (FindChild(b.payload, b.payloadSize, FourCC("esds"), &inner) &&
          !ParseEsds(inner.payload, inner.payloadSize, info)) {
        if (error) *error = "esds descriptor does not fit its box";
        return false;
      }
    } else if (b.type == FourCC("avcC")) {
      if (!ParseAvcC(b.payload, b.payloadSize, info, error)) return false;
    } else if (b.type == FourCC("hvcC")) {
      if (!CheckHvcC(b.payload, b.payloadSize, error)) return false;
    } else if (b.type == FourCC("dac3")) {
      if (b.payloadSize < 3) {
        if (error) *error = "dac3 box cut short";
        return false;
      }
      // The three bytes form one 24-bit value, split from the top: 0x10 0x3D 0xC0 gives fscod 0,
      // bsid 8, bsmod 0, acmod 7, lfeon 1 and bitRateCode 14.
      const uint32_t v = (uint32_t(b.payload[0]) << 16) | (uint32_t(b.payload[1]) << 8) | b.payload[2];
      info->hasDac3 = true;
      info->fscod = uint8_t((v >> 22) & 3);
      info->bsid = uint8_t((v >> 17) & 0x1F);
      info->bsmod = uint8_t((v >> 14) & 7);
      info->acmod = uint8_t((v >> 11) & 7);
      info->lfeon = uint8_t((v >> 10) & 1);
      info->bitRateCode = uint8_t((v >> 5) & 0x1F);
    }
  }
  return true;
}

}  // namespace orv::mp4
