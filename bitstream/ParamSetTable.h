#pragma once
// Copies of the parameter-set NAL units (VPS, SPS, PPS) of one H.264 or H.265
// stream, collected from codec private data (avcC, hvcC or Annex B) or in-band
// from a frame, and the writers that turn them into the framings containers
// and packets need.

#include <cstdint>

#include "bitstream/Bitstream.h"

namespace orv {

// Units are stored from their NAL header byte on (no start code, no prefix,
// emulation-prevention bytes kept). The table owns its buffers; dataStart,
// paramSetEnd and audEnd point into the data the last filler was given.
struct ParamSetTable {
  static constexpr int kMaxVps = 16;
  static constexpr int kMaxSps = 32;
  static constexpr int kMaxPps = 256;

  uint8_t* vps[kMaxVps] = {};
  int32_t vpsSize[kMaxVps] = {};
  int32_t vpsCount = 0;
  uint8_t* sps[kMaxSps] = {};
  int32_t spsSize[kMaxSps] = {};
  int32_t spsCount = 0;
  uint8_t* pps[kMaxPps] = {};
  int32_t ppsSize[kMaxPps] = {};
  int32_t ppsCount = 0;
  const uint8_t* dataStart = nullptr;    // first byte of the data last filled from
  const uint8_t* paramSetEnd = nullptr;  // just behind the last stored parameter set, or null
  const uint8_t* audEnd = nullptr;       // just behind the last access unit delimiter, or null
};

// Empties a table that holds no buffers (a new table starts empty too).
void InitParamSetTable(ParamSetTable& table);
// Frees every stored unit and empties the table.
void FreeParamSetTable(ParamSetTable& table);

// In-band collectors: every SPS and PPS (H.265: VPS, SPS, PPS) of the data,
// framing from the header or detected. True when each kind was found.
bool H264ParseParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                        ParamSetTable& table, const BitstreamLogCallback& log = {});
bool H265ParseParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                        ParamSetTable& table, const BitstreamLogCallback& log = {});
// Whether the data carries the parameter sets (a temporary table is used).
bool H264HasParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                      const BitstreamLogCallback& log = {});
bool H265HasParamSets(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                      const BitstreamLogCallback& log = {});
// Codec private data: an avcC (hvcC) record, else Annex-B bytes.
bool H264ParseExtradata(const uint8_t* data, int32_t length, ParamSetTable& table,
                        const BitstreamLogCallback& log = {});
bool H265ParseExtradata(const uint8_t* data, int32_t length, ParamSetTable& table,
                        const BitstreamLogCallback& log = {});

// Writers: store the output size in *needed; answer false and write nothing
// when out is null or the size exceeds capacity; else write and answer true.
// Units in slot order, kinds in the order VPS, SPS, PPS.
bool H264BuildLengthPrefixed(const ParamSetTable& table, uint8_t* out, int32_t capacity,
                             int32_t* needed, const BitstreamLogCallback& log = {});
bool H264BuildAnnexB(const ParamSetTable& table, uint8_t* out, int32_t capacity, int32_t* needed,
                     const BitstreamLogCallback& log = {});
// avcC record with NAL length size 4. A table that cannot be written as a
// valid record (no SPS or PPS, a first SPS under 4 bytes, 32 or more SPS, 256
// or more PPS, a unit over 65535 bytes) gives *needed 0 and false.
bool H264BuildAvcC(const ParamSetTable& table, uint8_t* out, int32_t capacity, int32_t* needed,
                   const BitstreamLogCallback& log = {});
bool H265BuildLengthPrefixed(const ParamSetTable& table, uint8_t* out, int32_t capacity,
                             int32_t* needed, const BitstreamLogCallback& log = {});
bool H265BuildAnnexB(const ParamSetTable& table, uint8_t* out, int32_t capacity, int32_t* needed,
                     const BitstreamLogCallback& log = {});
// The bytes from dataStart up to paramSetEnd; false without touching *needed
// when either is null. The data the table was filled from must still be there.
bool H264CopyParamSetSpan(const ParamSetTable& table, uint8_t* out, int32_t capacity,
                          int32_t* needed, const BitstreamLogCallback& log = {});
// Rewrite the NAL length size (1 to 4) inside an avcC / hvcC record in place.
void AvcCSetNalLengthSize(uint8_t* data, int32_t length, int32_t size);
void HvcCSetNalLengthSize(uint8_t* data, int32_t length, int32_t size);

// Whether an H.265 packet holds an end-of-sequence unit (type 36).
bool H265HasEndOfSequence(const uint8_t* data, int32_t length, BitstreamHeaderInfo* header,
                          const BitstreamLogCallback& log = {});
// Appends an end-of-sequence unit at data + length in the packet's framing
// when it fits into capacity. Answers the bytes written (0 when nothing was),
// so a caller that grew the packet beforehand can trim it.
int32_t H265AppendEndOfSequence(uint8_t* data, int32_t length, int32_t capacity,
                                BitstreamHeaderInfo* header, const BitstreamLogCallback& log = {});

}  // namespace orv
