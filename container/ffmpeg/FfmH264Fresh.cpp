// H.264 clips that start on an open GOP's key start afresh: the key is
// written as an IDR picture and the clip's later pictures follow it.
//
// Without this, a clip joined behind another continues that clip's picture
// order counts, and a decoder shows its first pictures among the other
// clip's or not at all; a clip on its own makes the decoder report marking
// commands on pictures the copy does not hold.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmFixups.h"
#include "container/ffmpeg/FfmOutStream.h"

#include <cstring>

namespace orv {

namespace {

struct Framing {
  bool lengthPrefixed = false;
  int nalLengthSize = 4;
};

Framing FramingOf(const FfmInStream* stream, const AVPacket* packet) {
  Framing f;
  const BitstreamHeaderInfo& header = stream->BitstreamHeader;
  if (header.valid) {
    f.lengthPrefixed = header.lengthPrefixed != 0;
    f.nalLengthSize = header.nalLengthSize;
    return f;
  }
  // Framing not settled yet: a start code tells Annex-B.
  const uint8_t* d = packet->data;
  f.lengthPrefixed =
      !(packet->size >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1)));
  return f;
}

bool ReplaceWith(AVPacket* packet, const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > size_t(INT32_MAX / 2)) return false;
  AVPacket* fresh = FfmNewPacket(static_cast<int>(bytes.size()));
  if (!fresh) return false;
  std::memcpy(fresh->data, bytes.data(), bytes.size());
  FfmReplacePacket(packet, fresh);
  av_packet_free(&fresh);
  return true;
}

}  // namespace

void SFFMpegFmtClass::BeginH264FreshStart(FfmInStream* stream, const AVPacket* packet) {
  FfmOutStream* ost = stream ? stream->OutStream : nullptr;
  if (!ost) return;
  ost->FreshStart = H264FreshStart{};
  ost->FreshStartPending = 0;
  // Scans hand packets to a caller that writes its own file.
  if (ScanMode || !packet || !packet->data || packet->size <= 0) return;
  if (stream->Stream->codecpar->codec_id != AV_CODEC_ID_H264) return;
  H264PictureOrderKeepSets(ost->WrittenPictures, FfmH264HeaderSets(stream->Stream->codecpar));
  int32_t key = 0;
  int32_t idr = 0;
  const int32_t type = BitstreamAnalyzeFrameEx(MakeFourCC('H', '2', '6', '4'), packet->data, packet->size,
                                               packet->size, &stream->BitstreamHeader, &key, &idr);
  ost->FreshStartPending = !idr && (type == kPictureI || type == kPictureSI);
}

void SFFMpegFmtClass::WriteH264FreshStart(FfmInStream* stream, AVPacket* packet) {
  FfmOutStream* ost = stream ? stream->OutStream : nullptr;
  if (!ost || !packet || !packet->data || packet->size <= 0) return;
  if (stream->Stream->codecpar->codec_id != AV_CODEC_ID_H264) return;
  const Framing f = FramingOf(stream, packet);
  std::vector<uint8_t> rewritten;
  if (ost->FreshStartPending) {
    // The clip's first picture written: its key.
    ost->FreshStartPending = 0;
    uint32_t idrPicId = ost->FreshStarts & 0xFFFF;
    if (int32_t(idrPicId) == ost->LastIdrPicId) idrPicId = (idrPicId + 1) & 0xFFFF;
    if (H264StartAfresh(ost->FreshStart, packet->data, static_cast<size_t>(packet->size), f.lengthPrefixed,
                        f.nalLengthSize, FfmH264HeaderSets(stream->Stream->codecpar), idrPicId, &rewritten) &&
        ReplaceWith(packet, rewritten)) {
      ++ost->FreshStarts;
      packet->flags |= AV_PKT_FLAG_KEY;
    } else {
      ost->FreshStart.active = false;
    }
  } else if (ost->FreshStart.active &&
             H264FreshStartRewrite(ost->FreshStart, packet->data, static_cast<size_t>(packet->size),
                                   f.lengthPrefixed, f.nalLengthSize, &rewritten)) {
    ReplaceWith(packet, rewritten);
  }
  // Every IDR picture is a key picture; other pictures only end a row of them.
  H264PictureInfo info;
  if ((packet->flags & AV_PKT_FLAG_KEY) &&
      H264ReadPictureOrder(ost->WrittenPictures, packet->data, static_cast<size_t>(packet->size), f.lengthPrefixed,
                           f.nalLengthSize, &info))
    ost->LastIdrPicId = info.idrPicId;
  else
    ost->LastIdrPicId = -1;
}

void SFFMpegFmtClass::LeaveOutH264Picture(FfmInStream* stream, const AVPacket* packet) {
  FfmOutStream* ost = stream ? stream->OutStream : nullptr;
  if (!ost || !ost->FreshStart.active || !packet || !packet->data || packet->size <= 0) return;
  const Framing f = FramingOf(stream, packet);
  H264FreshStartLeaveOut(ost->FreshStart, packet->data, static_cast<size_t>(packet->size), f.lengthPrefixed,
                         f.nalLengthSize);
}

}  // namespace orv
