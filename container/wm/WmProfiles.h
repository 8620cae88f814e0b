#pragma once
// Bitrates and buffer windows of a Windows Media profile's streams, the
// bitrate this program suggests for a video stream, and the writer's
// statistics with the bitrates of a next pass when the writer dropped data.

#include "platform/asf/WmObjects.h"

namespace orv {

// Bitrate (and, for video, the frame duration of a video-info format
// block, low 32 bits; 0 when absent). E_FAIL without a profile, when the
// stream is missing or its bitrate is 0.
HRESULT WmProfileGetVideoBitrate(IWMProfile* profile, WORD stream, DWORD* bitrate, DWORD* frameDuration);
HRESULT WmProfileGetAudioBitrate(IWMProfile* profile, WORD stream, DWORD* bitrate);
// Sets a stream's bitrate (video: also in its format block, and a VBR
// stream's peak rate raised by the increase) and commits it.
void WmProfileSetVideoBitrate(IWMProfile* profile, WORD stream, DWORD bitrate);
void WmProfileSetAudioBitrate(IWMProfile* profile, WORD stream, DWORD bitrate);
// At least 32073, and at least (area / 1500) * 1000 + 73 for a picture of
// more than 100 pixels, unless the present bitrate is higher.
HRESULT WmSuggestVideoBitrate(IWMProfile* profile, WORD stream, DWORD* bitrate);
// A video stream without a frame duration whose bitrate was not chosen by
// this program (not ...073) gets the suggested bitrate.
void WmProfileFixVideoBitrate(IWMProfile* profile, WORD stream);
HRESULT WmProfileRaiseVideoBitrate(IWMProfile* profile, WORD stream, DWORD minimum);
HRESULT WmProfileRaiseAudioBitrate(IWMProfile* profile, WORD stream, DWORD minimum);
// Buffer windows below 1000 ms (video 5000, audio 1500) and bitrates below
// 1000 (video: suggested, audio 8073) raised to what the writer accepts.
void WmProfileFixLowBitrates(IWMProfile* profile);

HRESULT WmWriterGetStreamDrops(IWMWriterAdvanced* writer, WORD stream, QWORD* droppedBytes, QWORD* droppedSamples);
HRESULT WmWriterGetDroppedStats(IWMWriterAdvanced* writer, WORD videoStream, QWORD* videoDroppedBytes,
                                QWORD* videoDroppedSamples, WORD audioStream, QWORD* audioDroppedBytes,
                                QWORD* audioDroppedSamples);
HRESULT WmWriterGetExpectedBitrate(IWMWriterAdvanced* writer, WORD stream, DWORD* bitrate);
// 1 when a next pass with higher bitrates is proposed in nextVideo and
// nextAudio (callers preset both, 0 before the first computation of a pass).
int WmComputeNextPassBitrates(IWMWriterAdvanced* writer, DWORD writtenSeconds, bool corruptDataMet, WORD videoStream,
                              DWORD* nextVideo, DWORD currentVideo, WORD audioStream, DWORD* nextAudio,
                              DWORD currentAudio);

}  // namespace orv
