#pragma once
// A clip item as the windows make one from a file: media codes and length
// from the FFmpeg probe, and the range asked for. Header-only, so that the
// production tests and the join benchmark share it without linking the test
// library; whoever includes it links the media-information and project code.

#include <QString>
#include <cstdint>

#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "project/ClipItem.h"

namespace orv::test {

// A clip item from a file's media information and the range asked for;
// end < 0: to the end of the file.
inline SClipItem* ClipFromInfo(const QString& path, const KsMediaInfo& info, int32_t start, int32_t end) {
  auto* c = new SClipItem;
  c->SetFileName(path);
  c->SetMediaL(info.MediaL);
  c->SetMediaT(info.MediaT);
  c->SetMediaE(info.MediaE);
  c->SetCodeVS(static_cast<int32_t>(info.CodeVS));
  c->SetKeyVS(info.KeyVS);
  c->SetTotalTime(static_cast<int32_t>(info.Duration / 1000));
  c->SetStartTime(start);
  c->SetEndTime(end < 0 ? c->TotalTime() : end);
  return c;
}

// Null when the file cannot be probed. end < 0: to the end of the file.
inline SClipItem* ProbedClip(const QString& path, int32_t start, int32_t end) {
  KsMediaInfo info;
  if (!ProbeFFmpegFile(path, &info, nullptr)) return nullptr;
  return ClipFromInfo(path, info, start, end);
}

}  // namespace orv::test
