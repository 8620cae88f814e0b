// FLAC frame renumbering for the stream-copy engine's output path (see
// FfmFixups.h): the frames of every clip are numbered on the output's
// timeline, and the output's stream information covers every input.

#include "container/ffmpeg/FfmFixups.h"

#include "container/ffmpeg/FfmOutStream.h"

#include <cstdint>
#include <cstring>

namespace orv {

uint8_t FlacCrc8(const uint8_t* data, int size) {
  uint8_t crc = 0;
  for (int i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint16_t FlacCrc16(const uint8_t* data, int size) {
  uint16_t crc = 0;
  for (int i = 0; i < size; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

void FlacRenumberInit(FlacRenumberState* state) {
  if (!state) return;
  *state = FlacRenumberState{};
  state->Enabled = 1;
}

void FlacRenumberEnd(FlacRenumberState*) {}

void FlacRenumberReset(FlacRenumberState* state) {
  if (state) state->Enabled = 0;
}

namespace {

// Length of a coded frame or sample number from its first byte; 0 when bad.
int CodedNumberLength(const uint8_t* p, int avail) {
  if (avail < 1) return 0;
  const uint8_t b = p[0];
  int n = 1;
  if (b < 0x80) return 1;
  if (b >= 0xC0 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) n = 3;
  else if (b >= 0xF0 && b <= 0xF7) n = 4;
  else if (b >= 0xF8 && b <= 0xFB) n = 5;
  else if (b >= 0xFC && b <= 0xFD) n = 6;
  else if (b == 0xFE) n = 7;
  else return 1;  // 0x80..0xBF, 0xFF
  if (n > avail) return 0;
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 1;
  return n;
}

int WriteCodedNumber(uint8_t* out, uint64_t value) {
  if (value < 0x80) {
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  int log2 = 0;
  for (uint64_t v = value; v > 1; v >>= 1) ++log2;
  const int n = (log2 + 4) / 5;
  out[0] = static_cast<uint8_t>((256 - (256 >> n)) | (value >> ((n - 1) * 6)));
  for (int i = 1; i < n; ++i) out[i] = static_cast<uint8_t>(0x80 | ((value >> ((n - 1 - i) * 6)) & 0x3F));
  return n;
}

}  // namespace

int FlacRenumberBytes(FlacRenumberState* state, const uint8_t* in, int inSize, uint8_t* out, int outCapacity) {
  if (!state || !state->Enabled) return -1;
  // Header (at least 4 bytes, number, CRC-8) and CRC-16 must be there.
  if (!in || !out || inSize < 4 + 1 + 1 + 2 || in[0] != 0xFF || (in[1] & 0xFE) != 0xF8) return 0;
  if (outCapacity < inSize + 12) return 0;
  // A FLAC stream never changes its blocking strategy: the first frame sets
  // it for the output, and every later frame (from any clip) follows it.
  if (!state->StrategyKnown) {
    state->SampleNumbers = in[1] & 1;
    state->StrategyKnown = 1;
  }
  const bool variable = state->SampleNumbers != 0;
  const int bsCode = in[2] >> 4;
  const int srCode = in[2] & 0x0F;
  int pos = 4;
  const int numLen = CodedNumberLength(in + pos, inSize - pos);
  if (numLen == 0) return 0;
  pos += numLen;
  const int bsExtra = bsCode == 6 ? 1 : bsCode == 7 ? 2 : 0;
  const int srExtra = srCode == 12 ? 1 : srCode >= 13 ? 2 : 0;
  if (pos + bsExtra + srExtra + 1 + 2 > inSize) return 0;
  int blockSize = 0;
  if (bsCode == 6)
    blockSize = in[pos] + 1;
  else if (bsCode == 7)
    blockSize = ((in[pos] << 8) | in[pos + 1]) + 1;
  else if (bsCode == 1)
    blockSize = 192;
  else if (bsCode >= 2 && bsCode <= 5)
    blockSize = 576 << (bsCode - 2);
  else if (bsCode >= 8)
    blockSize = 256 << (bsCode - 8);

  int w = 0;
  out[w++] = 0xFF;
  out[w++] = variable ? 0xF9 : 0xF8;
  out[w++] = in[2];
  out[w++] = in[3];
  // Fixed block sizes count frames; variable ones keep their strategy and
  // count samples on the output timeline.
  w += WriteCodedNumber(out + w, variable ? state->TotalSamples : state->FrameNumber);
  std::memcpy(out + w, in + pos, static_cast<size_t>(bsExtra + srExtra));
  w += bsExtra + srExtra;
  pos += bsExtra + srExtra;
  out[w] = FlacCrc8(out, w);
  ++w;
  ++pos;  // the old CRC-8
  const int body = inSize - 2 - pos;
  if (body < 0 || w + body + 2 > outCapacity) return 0;
  std::memcpy(out + w, in + pos, static_cast<size_t>(body));
  w += body;
  const uint16_t crc = FlacCrc16(out, w);
  out[w++] = static_cast<uint8_t>(crc >> 8);
  out[w++] = static_cast<uint8_t>(crc);
  ++state->FrameNumber;
  state->TotalSamples += static_cast<uint64_t>(blockSize);
  if (state->LastBlockSize > 0 && (state->MinBlockSize == 0 || state->LastBlockSize < state->MinBlockSize))
    state->MinBlockSize = state->LastBlockSize;
  state->LastBlockSize = blockSize;
  return w;
}

namespace {
constexpr uint8_t kFlacSmallestBlock = 16;
}  // namespace

void FlacStreamInfo(const FlacRenumberState* state, const uint8_t* current, const uint8_t* source, uint8_t* out) {
  std::memcpy(out, current, 34);
  const auto be = [](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  };
  // Block and frame size limits cover every input.
  if (be(source + 2, 2) > be(out + 2, 2)) std::memcpy(out + 2, source + 2, 2);
  if (be(source + 7, 3) > be(out + 7, 3)) std::memcpy(out + 7, source + 7, 3);
  if (state->SampleNumbers) {
    int minBlock = state->MinBlockSize ? state->MinBlockSize : state->LastBlockSize;
    if (minBlock > 0 && static_cast<uint64_t>(minBlock) < be(out, 2)) {
      out[0] = static_cast<uint8_t>(minBlock >> 8);
      out[1] = static_cast<uint8_t>(minBlock);
    }
    // Equal minimum and maximum block sizes announce a fixed-block stream,
    // which frames numbered by sample are not (a join of cuts whose blocks
    // all happen to be full). The minimum then becomes 16, the smallest block
    // the format allows, which stays a true lower bound.
    const uint64_t maxBlock = be(out + 2, 2);
    if (be(out, 2) >= maxBlock && maxBlock > kFlacSmallestBlock) {
      out[0] = 0;
      out[1] = kFlacSmallestBlock;
    }
  }
  const uint64_t total = state->TotalSamples;
  out[13] = static_cast<uint8_t>((out[13] & 0xF0) | ((total >> 32) & 0x0F));
  out[14] = static_cast<uint8_t>(total >> 24);
  out[15] = static_cast<uint8_t>(total >> 16);
  out[16] = static_cast<uint8_t>(total >> 8);
  out[17] = static_cast<uint8_t>(total);
  // The source's MD5 describes the source, not a cut or a join of it: zeros
  // say "unknown" to a checking decoder.
  const uint64_t sourceTotal = ((uint64_t(source[13]) & 0x0F) << 32) | be(source + 14, 4);
  if (total != sourceTotal) std::memset(out + 18, 0, 16);
}

int FlacRenumberFrame(FlacRenumberState* state, const AVPacket* in, AVPacket* out) {
  if (!state || !state->Enabled) return -1;
  if (!in || !out || !in->data || !out->data) return 0;
  return FlacRenumberBytes(state, in->data, in->size, out->data, out->size);
}

}  // namespace orv
