#pragma once
// ASF layer, file side: the parsed header of an ASF file (WMV, WMA, ASF) and
// the data packets with their payloads. The COM-lite objects of WmObjects.h
// are built on it; nothing outside platform/asf includes this header.
//
// Every size, count and offset read from the file is checked against its
// object and the file before it is used: a damaged header fails the open with
// a reason, a damaged packet yields no payloads, and no loop runs without
// progress.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Com.h"

namespace orv::asf {

// Little-endian reads over a byte range; a read past the end sets the
// failure flag and answers 0 (or null), so a parser checks Ok() once.
class LeCursor {
 public:
  LeCursor() = default;
  LeCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  bool Ok() const { return ok_; }

  bool Skip(uint64_t n);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  GUID Guid();
  // An unsigned value of 0, 1, 2 or 4 bytes, as ASF length-type fields say
  // (type 0 none, 1 byte, 2 word, 3 double word).
  uint32_t Sized(unsigned lengthType);
  // Answers the start of the next n bytes and moves past them, or null.
  const uint8_t* Bytes(uint64_t n);

 private:
  bool Need(uint64_t n);
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

// UTF-16LE bytes (with or without terminating zeros) as a text; stops at the
// first zero character and never reads past `size` bytes.
std::u16string Utf16FromLe(const uint8_t* data, size_t size);
// The text as UTF-16LE bytes with one terminating zero character.
std::vector<uint8_t> Utf16ToLe(const std::u16string& text);

// Attribute value types, numbered as the SDK's WMT_ATTR_DATATYPE.
enum AttrType : uint32_t {
  kAttrDword = 0,
  kAttrString = 1,
  kAttrBinary = 2,
  kAttrBool = 3,
  kAttrQword = 4,
  kAttrWord = 5,
  kAttrGuid = 6,
};

// One typed attribute from the Extended Content Description, Metadata or
// Metadata Library object. Values are kept as the SDK hands them out: DWORD
// and BOOL 4 bytes, QWORD 8, WORD 2, GUID 16, strings UTF-16LE ending in a
// zero character, binary as stored.
struct Attribute {
  std::u16string name;
  uint32_t type = kAttrBinary;
  uint16_t stream = 0;    // 0 for the file
  uint16_t language = 0;  // index into the language list
  std::vector<uint8_t> value;
};

struct StreamInfo {
  uint16_t number = 0;  // 1..127
  GUID type{};          // ASF stream type (audio media, video media, ...)
  GUID errorCorrection{};
  uint64_t timeOffset = 0;  // 100 ns
  bool encrypted = false;
  std::vector<uint8_t> typeSpecific;  // WAVEFORMATEX, or the video block with its BITMAPINFOHEADER
  std::vector<uint8_t> errorCorrectionData;
  // From the Stream Bitrate Properties object (0 when absent).
  uint32_t averageBitrate = 0;
  // From the Extended Stream Properties object, when present.
  bool hasExtended = false;
  uint64_t startTime = 0, endTime = 0;  // ms
  uint32_t dataBitrate = 0, bufferSize = 0, initialBufferFullness = 0;
  uint32_t altDataBitrate = 0, altBufferSize = 0, altInitialBufferFullness = 0;
  uint32_t maxObjectSize = 0, extendedFlags = 0;
  uint16_t languageIndex = 0;
  uint64_t avgTimePerFrame = 0;  // 100 ns
  std::vector<std::u16string> names;
  // Payload extension systems of the extended stream properties: the
  // system's id, its data size per payload (0xFFFF: variable) and its info.
  struct Extension {
    GUID system{};
    uint16_t size = 0;
    std::vector<uint8_t> info;
  };
  std::vector<Extension> extensions;
};

struct CodecEntry {
  uint16_t type = 0;  // 1 video, 2 audio, 0xFFFF unknown
  std::u16string name;
  std::u16string description;
  std::vector<uint8_t> info;
};

struct ScriptCommand {
  uint32_t timeMs = 0;  // presentation time
  uint16_t typeIndex = 0;
  std::u16string name;
};

struct Marker {
  uint64_t offset = 0;            // byte offset into the data object's packets
  uint64_t presentationTime = 0;  // 100 ns, preroll included as stored
  uint16_t entryLength = 0;
  uint32_t sendTime = 0;  // ms
  uint32_t flags = 0;
  std::u16string description;
};

struct SimpleIndexEntry {
  uint32_t packet = 0;
  uint16_t packetCount = 0;
};

struct SimpleIndex {
  uint64_t interval = 0;  // 100 ns between entries
  uint32_t maxPacketCount = 0;
  std::vector<SimpleIndexEntry> entries;
};

struct Header {
  // File Properties.
  GUID fileId{};
  uint64_t fileSize = 0;
  uint64_t creationDate = 0;
  uint64_t dataPacketsCount = 0;
  uint64_t playDuration = 0;  // 100 ns, preroll included
  uint64_t sendDuration = 0;
  uint64_t preroll = 0;  // ms
  uint32_t flags = 0;    // bit 0 broadcast, bit 1 seekable
  uint32_t minPacketSize = 0, maxPacketSize = 0, maxBitrate = 0;

  std::vector<StreamInfo> streams;
  std::vector<CodecEntry> codecs;
  std::u16string title, author, copyright, description, rating;
  bool hasContentDescription = false;
  std::vector<Attribute> attributes;  // extended content description, metadata, metadata library in that order
  std::vector<std::u16string> scriptTypes;
  std::vector<ScriptCommand> scripts;
  std::u16string markerName;
  std::vector<Marker> markers;
  std::vector<std::u16string> languages;
  bool protectedContent = false;  // a content encryption object is present

  StreamInfo* FindStream(uint16_t number);
  const StreamInfo* FindStream(uint16_t number) const;
};

// Parses the header object's payload (everything after its 30-byte object
// header). False with a reason on damage.
bool ParseHeaderObjects(const uint8_t* data, size_t size, Header* header, std::string* error);

// One payload of a data packet. For a compressed payload every sub-payload
// becomes a payload of its own, a whole media object.
struct Payload {
  uint8_t stream = 0;
  bool key = false;
  uint32_t objectNumber = 0;
  uint32_t objectOffset = 0;
  uint32_t objectSize = 0;
  uint32_t presentationTime = 0;  // ms, preroll included
  const uint8_t* data = nullptr;
  size_t size = 0;
  // One object of a compressed payload: its time is the payload's plus as
  // many time steps as objects come before it in that payload.
  bool compressed = false;
};

// Parses one data packet of `size` bytes (the fixed packet size) into its
// payloads. False when the packet is damaged; `out` then holds only the
// payloads read before the damage was found.
bool ParseDataPacket(const uint8_t* data, size_t size, std::vector<Payload>* out);

// Parses a Simple Index object's payload (after its 24-byte object header).
bool ParseSimpleIndex(const uint8_t* data, size_t size, SimpleIndex* index);

// The open file: header, where the packets are, and its simple index.
struct File {
  int fd = -1;
  uint64_t size = 0;  // bytes on disk
  Header header;
  uint64_t headerSize = 0;  // whole header object, object header included
  uint64_t dataOffset = 0;  // first packet
  uint64_t packetSize = 0;
  uint64_t packetCount = 0;  // as many whole packets as the file holds, at most the data object's count
  // The packets the header states (the data object's count, else what its
  // size holds); 0 when it states none (a broadcast or unfinished file).
  uint64_t statedPacketCount = 0;
  SimpleIndex index;
  bool hasIndex = false;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

// Opens a regular file (path in UTF-8) or takes over a descriptor of one
// (the File closes it). False with a reason when the file is not a regular
// file or its header is damaged.
bool OpenFile(const std::string& path, File* file, std::string* error);
bool OpenDescriptor(int fd, File* file, std::string* error);
// How many openings of this process read a file's header from the file (an
// opening of a file whose header an opening read before, unchanged since
// and not changed in the two seconds before, takes what that one read).
uint64_t HeaderReadCount();
// Tests: the clock (nanoseconds since 1970) that tells whether a file has
// settled; null for the system's.
void SetHeaderSettleClock(int64_t (*nowNs)());
// Whether the file's data ends before the packets its header states.
bool IsCutShort(const File& file);
// Reads packets first .. first + count - 1 in one read into `buffer`
// (resized to their size); false when the file does not hold them all.
bool ReadPackets(const File& file, uint64_t first, uint64_t count, std::vector<uint8_t>* buffer);
// Reads packet `n` into `buffer` (resized to the packet size).
bool ReadPacket(const File& file, uint64_t n, std::vector<uint8_t>* buffer);
// Reads packets first .. first + count - 1 in one read into `out`, which
// has room for count packets.
bool ReadPackets(const File& file, uint64_t first, uint64_t count, uint8_t* out);

// Memory for packets read ahead. It is not cleared (a read fills it), and a
// released buffer goes to a small store shared by every reader of the
// process, from which the next reader takes it: a join that opens many files
// one after the other reuses memory that is mapped already, instead of
// mapping and clearing fresh memory for each file. A buffer that is taken
// back by the reader that released it, untouched by any other in between,
// still holds what it held.
class PacketBuffer {
 public:
  PacketBuffer() = default;
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;
  ~PacketBuffer() { Release(); }

  // Room for at least `bytes` bytes (std::bad_alloc when there is none to
  // be had). *kept tells whether the memory still holds what it held when
  // it was last given out to this buffer; false for memory new to it.
  uint8_t* Get(size_t bytes, bool* kept);
  // Gives the memory back to the store; Get takes it again.
  void Release();

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  uint64_t token_ = 0;  // marks the memory this buffer released last
};

// Writing side.
// The header object for a Header; a padding object brings it up to
// minimumSize bytes when it is smaller.
std::vector<uint8_t> BuildHeaderObject(const Header& header, size_t minimumSize);
// The data object's 50-byte head.
std::vector<uint8_t> BuildDataObjectHeader(const GUID& fileId, uint64_t packetCount, uint64_t packetSize);

// One payload (a whole media object or a fragment of one) of a packet.
struct PacketPayload {
  uint8_t stream = 0;
  bool key = false;
  uint32_t objectNumber = 0;  // kept modulo 256
  uint32_t objectOffset = 0;
  uint32_t objectSize = 0;
  uint32_t presentationTime = 0;  // ms, preroll included
  uint32_t sendTime = 0;          // ms
  const uint8_t* data = nullptr;
  size_t size = 0;
};
// Fills fixed-size data packets with as many payloads as fit (at most 63,
// each behind its own 17-byte head), so that small objects share a packet
// and a large one runs on into the next packet with its tail. The open
// packet is built at the end of the caller's buffer, where the payload data
// is copied as it is added; the buffer takes nothing else until the packet
// is closed.
class PacketPacker {
 public:
  static constexpr size_t kPacketHead = 3 + 1 + 1 + 2 + 4 + 2 + 1;
  static constexpr size_t kPayloadHead = 1 + 1 + 4 + 1 + 8 + 2;
  static constexpr unsigned kMaxPayloads = 63;

  explicit PacketPacker(size_t packetSize) : packetSize_(packetSize) {}
  // Data bytes one more payload can carry in the open packet; 0 when the
  // packet cannot take another payload (it is to be closed first).
  size_t Room() const;
  // Adds a payload of at most Room() bytes to the open packet at the end of
  // *out, opening one there when none is (a payload of no data needs a
  // packet with some room left); false, *out untouched, when it does not
  // fit.
  bool Add(const PacketPayload& payload, std::vector<uint8_t>* out);
  bool Empty() const { return count_ == 0; }
  // Where the open packet begins in the buffer Add was given (its closed
  // packets lie before it); only while a packet is open.
  size_t OpenStart() const { return start_; }
  // Fills in the open packet's head at the end of *out (the buffer Add was
  // given) and pads it to the packet size; nothing happens for an empty
  // packet.
  void Close(std::vector<uint8_t>* out);

 private:
  size_t packetSize_;
  size_t start_ = 0;     // where the open packet begins in the buffer
  size_t bodySize_ = 0;  // bytes of the open packet's payloads
  unsigned count_ = 0;
  uint32_t sendTime_ = 0;
};
std::vector<uint8_t> BuildSimpleIndexObject(const GUID& fileId, const SimpleIndex& index);
// Replaces the header of a finished file: in place when the new header fits
// the old one's room, else by writing the whole file anew beside it and
// renaming it over the old one. On failure *errorNumber (when given) holds
// the errno of the call that failed.
bool ReplaceHeader(const std::string& path, const Header& header, std::string* error, int* errorNumber = nullptr);

// Object GUIDs.
extern const GUID kHeaderObject, kDataObject, kSimpleIndexObject, kFilePropertiesObject, kStreamPropertiesObject,
    kHeaderExtensionObject, kCodecListObject, kScriptCommandObject, kMarkerObject, kContentDescriptionObject,
    kExtendedContentDescriptionObject, kStreamBitratePropertiesObject, kContentEncryptionObject,
    kExtendedContentEncryptionObject, kExtendedStreamPropertiesObject, kMetadataObject, kMetadataLibraryObject,
    kLanguageListObject, kPaddingObject;
// Stream types.
extern const GUID kAudioMedia, kVideoMedia, kCommandMedia, kJfifMedia, kBinaryMedia, kFileTransferMedia,
    kNoErrorCorrection, kAudioSpread;

}  // namespace orv::asf
