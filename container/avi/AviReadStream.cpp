// One stream of the native AVI reader: time and sample conversions, keyframe
// navigation over the sample index, and sample reads straight from the file.

#include "container/avi/AviNativeReader.h"

#include "container/avi/AviBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv::avi {

// Joins the node's list of open streams and takes a reference on the handler, which owns the node.
// index_ and sampleCount_ are references into the node, so the count set below is seen through
// sampleCount_ as well. sampleSize_ picks the read mode: 0 means one sample a chunk, otherwise a
// sample is that many bytes.
AVIReadStream::AVIReadStream(AVIReadHandlerAVI2* handler, AVIStreamNode* node, uint32_t streamNumber,
                             AviLogCallback log)
    : IAVIReadStream(std::move(log)),
      handler_(handler),
      node_(node),
      index_(node->index),
      streamNumber_(streamNumber),
      sampleCount_(node->sampleCount) {
  node_->openStreams.push_back(this);
  handler_->AddRef();
  sampleSize_ = node_->hdr.dwSampleSize;
  if (node_->IsAudio()) {
    if (node_->vbr) {
      sampleSize_ = 0;
    } else {
      sampleSize_ = node_->AudioBlockAlign();
      node_->sampleCount = index_.SampleCount();
    }
  }
}

// Release comes last: it may destroy the handler and with it the node that the steps before still
// use.
AVIReadStream::~AVIReadStream() {
  EndStreaming();
  auto& open = node_->openStreams;
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
  handler_->Release();
}

HRESULT AVIReadStream::BeginStreaming(int32_t, int32_t, int32_t rate) {
  if (streaming_) return S_OK;
  // realtime_ keeps the handler's count right when read-ahead is disabled: streaming_ then stays
  // false, and a repeated call gets this far again.
  if (rate <= 1500 && !realtime_) {
    realtime_ = true;
    handler_->AdjustRealtime(+1);
  }
  if (!handler_->ReadAheadDisabled()) {
    streaming_ = true;
    ++node_->streamingCount;
    sequentialReads_ = 0;
    lastReadEnd_ = -1;
    lastStep_ = 0;
  }
  return S_OK;
}

HRESULT AVIReadStream::EndStreaming() {
  // Undone before the streaming_ check, because BeginStreaming can count the stream as realtime
  // without setting streaming_.
  if (realtime_) {
    realtime_ = false;
    handler_->AdjustRealtime(-1);
  }
  if (!streaming_) return S_OK;
  streaming_ = false;
  if (readAhead_) handler_->DisableStreamReadAhead(streamNumber_);
  readAhead_ = false;
  --node_->streamingCount;
  return S_OK;
}

bool AVIReadStream::IsStreaming() { return streaming_ && readAhead_ && handler_->IsReadAheadActive(); }

bool AVIReadStream::IsKeyframeOnly() { return node_->intraOnly; }

// Counts reads that start where the last one ended. The first read of a run just sets lastReadEnd_
// and the next fifteen count, so the sixteenth asks for read-ahead; if the handler refuses,
// further reads in order ask again. A jump resets the count and gives the read-ahead up.
void AVIReadStream::NoteRead(int64_t start, int32_t step) {
  // Reads always go to the file; streaming only keeps the bookkeeping of
  // which streams read in order, which the handler reports.
  if (!streaming_) return;
  if (start == lastReadEnd_ && (sampleSize_ != 0 || step == lastStep_)) {
    if (++sequentialReads_ >= 15 && !readAhead_) readAhead_ = handler_->EnableStreamReadAhead(streamNumber_);
  } else {
    sequentialReads_ = 0;
    if (readAhead_) handler_->DisableStreamReadAhead(streamNumber_);
    readAhead_ = false;
  }
  lastReadEnd_ = start + step;
  lastStep_ = step;
}

bool AVIReadStream::GetVbrInfo(double* mean, double* deviation, double* drift) {
  if (!node_->vbr || index_.ChunkCount() == 0 || node_->hdr.dwScale == 0 || node_->hdr.dwRate == 0) return false;
  const double n = index_.ChunkCount();
  const double total = double(index_.TotalBytes());
  const double f = double(node_->hdr.dwRate) / double(node_->hdr.dwScale);
  double squares = 0, largest = 0, before = 0;
  for (uint32_t i = 0; i < index_.ChunkCount(); ++i) {
    const AVIReadIndex::IndexEntry& e = index_.Entry(i);
    // Damaged chunks count as 0 bytes because TotalBytes leaves them out too.
    const double z = AVIReadIndex::IsDamaged(e) ? 0.0 : double(e.size & ~AVIReadIndex::kKeyBit);
    squares += z * z;
    largest = std::max(largest, std::fabs((i + 0.5) * total / n - (before + z / 2)));
    before += z;
  }
  const double m = total * 8 / n * f;
  if (mean) *mean = m;
  // For chunks of equal size, rounding can push the difference slightly below zero, where sqrt
  // would give NaN.
  if (deviation) *deviation = std::sqrt(std::max(0.0, n * 64 * squares - (8 * total) * (8 * total))) / n * f;
  if (drift) *drift = m > 0 ? largest * 8 / m : 0;
  return true;
}

int64_t AVIReadStream::GetSamplePosition(int64_t sample) {
  AVIReadIndex::Cursor c;
  if (!index_.Seek(c, sample)) return -1;
  uint64_t pos = 0;
  uint32_t off = 0, len = 0;
  if (!index_.NextPiece(c, &pos, &off, &len)) return -1;
  return int64_t(pos + off);
}

HRESULT AVIReadStream::Info(AVISTREAMINFOW* info, int32_t size) {
  if (!info) return E_POINTER;
  const AviStreamHeader& h = node_->hdr;
  AVISTREAMINFOW si{};
  si.fccType = h.fccType;
  si.fccHandler = h.fccHandler;
  si.dwFlags = h.dwFlags;
  si.wPriority = h.wPriority;
  si.wLanguage = h.wLanguage;
  si.dwScale = h.dwScale;
  si.dwRate = h.dwRate;
  si.dwStart = h.dwStart;
  si.dwLength = h.dwLength;
  si.dwInitialFrames = h.dwInitialFrames;
  si.dwSuggestedBufferSize = h.dwSuggestedBufferSize;
  si.dwQuality = h.dwQuality;
  si.dwSampleSize = h.dwSampleSize;
  si.rcFrame = AviRect32{h.rcFrame[0], h.rcFrame[1], h.rcFrame[2], h.rcFrame[3]};
  // Fills exactly size bytes: a shorter structure gets the leading fields, a longer one zeros
  // after them. A size of 0 or less writes nothing and still returns S_OK.
  if (size > 0) {
    const size_t n = std::min<size_t>(size_t(size), sizeof si);
    std::memcpy(info, &si, n);
    if (size_t(size) > n) std::memset(reinterpret_cast<uint8_t*>(info) + n, 0, size_t(size) - n);
  }
  return S_OK;
}

HRESULT AVIReadStream::FormatSize(int32_t, int32_t* size) {
  if (size) *size = int32_t(std::min<size_t>(node_->format.size(), INT32_MAX));
  return S_OK;
}

// Without a buffer this reports the format's size. A buffer that is too small gets the first *size
// bytes with S_OK and *size unchanged, so a caller has to ask for the size first to notice a cut
// format.
HRESULT AVIReadStream::ReadFormat(int32_t, void* buffer, int32_t* size) {
  if (!size) return E_POINTER;
  const size_t have = node_->format.size();
  if (!buffer) {
    *size = int32_t(std::min<size_t>(have, INT32_MAX));
    return S_OK;
  }
  const size_t room = *size > 0 ? size_t(*size) : 0;
  const size_t n = std::min(room, have);
  if (n) std::memcpy(buffer, node_->format.data(), n);
  if (n == have) *size = int32_t(have);
  return S_OK;
}

int64_t AVIReadStream::TimeToSample(int64_t ms) {
  const AviStreamHeader& h = node_->hdr;
  if (h.dwRate == 0 || h.dwScale == 0) return -1;
  // The sample at ms is floor(ms * rate / scale / 1000): at 44.1 kHz 0 ms is
  // sample 0 and 1000 ms sample 44100, so a cut keeps its first millisecond
  // of sound.
  const __int128 num = __int128(ms) * h.dwRate;
  const __int128 den = __int128(h.dwScale) * 1000;
  // At 30000/1001 frame 1 starts at 33.37 ms and has the time 33. For ms 33 the quotient 990000 /
  // 1001000 is 0, but the next frame's 1001000 lies below 34 * 30000 = 1020000, so the result is
  // raised to 1 further down.
  __int128 q = num / den;
  // Division truncates toward zero, so a negative time with a remainder goes one lower to give the
  // floor.
  if (num % den != 0 && num < 0) --q;
  // Times are whole milliseconds rounded down (SampleToTime): a frame of a
  // millisecond or more that starts inside millisecond ms, after its first
  // instant (30000/1001), has the time ms and is the sample at ms, so that
  // TimeToSample(SampleToTime(k)) is k and a mark on a keyframe names it.
  if (den >= h.dwRate && q * den != num && (q + 1) * den < (__int128(ms) + 1) * h.dwRate) ++q;
  return q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : int64_t(q);
}

int64_t AVIReadStream::SampleToTime(int64_t sample) {
  const AviStreamHeader& h = node_->hdr;
  if (h.dwRate == 0 || h.dwScale == 0) return -1;
  return int64_t(std::floor((long double)sample * h.dwScale * 1000.0L / h.dwRate));
}

// With a sample size set, each sample counts as a key and the answer is the neighbour. Otherwise a
// position at or past the end gives the stream's last key, and sample 0 gives -1.
int32_t AVIReadStream::PrevKeyFrame(int32_t s) {
  if (sampleSize_ != 0) return s > 0 ? s - 1 : -1;
  if (s < 0) return -1;
  int64_t at = s;
  if (uint64_t(at) > sampleCount_) at = int64_t(sampleCount_);
  return int32_t(index_.PrevKey(at));
}

int32_t AVIReadStream::NextKeyFrame(int32_t s) {
  if (sampleSize_ != 0) return (s < INT32_MAX && int64_t(s) < int64_t(sampleCount_)) ? s + 1 : -1;
  if (s < 0) return 0;
  if (uint64_t(s) >= sampleCount_) return -1;
  const int64_t k = index_.NextKey(s);
  return k > INT32_MAX ? -1 : int32_t(k);
}

int32_t AVIReadStream::NearestKeyFrame(int32_t s) {
  if (sampleSize_ != 0) return s;
  if (s < 0) return -1;
  int64_t at = s;
  if (uint64_t(at) >= sampleCount_) at = int64_t(sampleCount_) - 1;
  return int32_t(index_.NearestKey(at));
}

bool AVIReadStream::IsKeyFrame(int32_t s) { return index_.IsKey(s); }

HRESULT AVIReadStream::Read(int64_t start, int32_t count, void* buffer, int32_t size, int32_t* bytesRead,
                            int32_t* samplesRead) {
  return ReadSamples(start, count, buffer, size, nullptr, bytesRead, samplesRead);
}

HRESULT AVIReadStream::ReadView(int64_t start, int32_t count, void* buffer, int32_t size, const uint8_t** data,
                                int32_t* bytesRead, int32_t* samplesRead) {
  // Points at the caller's buffer first, which is right whenever the bytes are copied there;
  // ReadDataView moves the pointer if a read-ahead window holds them.
  if (data) *data = static_cast<const uint8_t*>(buffer);
  return ReadSamples(start, count, buffer, size, data, bytesRead, samplesRead);
}

// Serves one whole chunk a call, whatever count says, when sampleSize_ is 0; otherwise it gathers
// whole samples across chunks. Without a buffer it reports sizes and reads nothing. A start
// outside the stream answers 0 samples with S_OK, so reaching the end is not an error.
HRESULT AVIReadStream::ReadSamples(int64_t start, int32_t count, void* buffer, int32_t size, const uint8_t** view,
                                   int32_t* bytesRead, int32_t* samplesRead) {
  auto answer = [&](int64_t bytes, int64_t samples, HRESULT hr) {
    if (bytesRead) *bytesRead = int32_t(std::clamp<int64_t>(bytes, 0, INT32_MAX));
    if (samplesRead) *samplesRead = int32_t(std::clamp<int64_t>(samples, 0, INT32_MAX));
    return hr;
  };
  if (start < 0 || uint64_t(start) >= sampleCount_ || (count < 1 && count != -1)) return answer(0, 0, S_OK);
  AVIReadIndex::Cursor c;
  uint64_t pos = 0;
  uint32_t off = 0, len = 0;
  if (sampleSize_ == 0) {
    if (!index_.Seek(c, start) || !index_.NextPiece(c, &pos, &off, &len)) return answer(0, 0, S_OK);
    // A damaged entry's size is not known: neither asking it nor reading it succeeds.
    if (len == AVIReadIndex::kDamagedSize) return answer(0, 0, AVIERR_FILEREAD);
    if (!buffer) return answer(len, 1, S_OK);
    if (size < 0 || uint32_t(size) < len) return answer(len, 1, AVIERR_BUFFERTOOSMALL);
    const int64_t got = view ? handler_->ReadDataView(streamNumber_, buffer, pos + off, len, view)
                             : handler_->ReadData(streamNumber_, buffer, pos + off, len);
    // A chunk cut short counts as a failure, and the sequential-read bookkeeping stays as it was.
    if (got < int64_t(len)) return answer(0, 0, AVIERR_FILEREAD);
    NoteRead(start, 1);
    return answer(len, 1, S_OK);
  }
  const uint64_t q = sampleSize_;
  int64_t n = count;
  if (buffer && (size < 0 || uint64_t(size) < q)) return answer(int64_t(q) * (n == -1 ? 65536 : n), n, AVIERR_BUFFERTOOSMALL);
  if (n == -1) n = 65536;
  if (buffer) n = std::min<int64_t>(n, int64_t(uint64_t(size) / q));
  n = std::min<int64_t>(n, int64_t(sampleCount_ - uint64_t(start)));
  uint64_t wanted = uint64_t(n) * q;
  if (!index_.Seek(c, start)) return answer(0, 0, S_OK);
  if (!buffer) {
    // The samples up to the first damaged chunk; none when it comes first.
    uint64_t have = 0;
    while (have < wanted && index_.NextPiece(c, &pos, &off, &len)) {
      if (len == AVIReadIndex::kDamagedSize) {
        if (have < q) return answer(0, 0, AVIERR_FILEREAD);
        wanted = have - have % q;
        break;
      }
      have += len;
    }
    return answer(int64_t(std::min<uint64_t>(wanted, INT32_MAX)), int64_t(wanted / q), S_OK);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t total = 0;
  while (wanted > 0 && index_.NextPiece(c, &pos, &off, &len)) {
    if (len == AVIReadIndex::kDamagedSize) break;
    const uint64_t take = std::min<uint64_t>(len, wanted);
    if (take == 0) continue;
    // A request that one chunk holds whole may stay where the reader has it.
    const int64_t got = view && total == 0 && take == wanted
                            ? handler_->ReadDataView(streamNumber_, out, pos + off, uint32_t(take), view)
                            : handler_->ReadData(streamNumber_, out + total, pos + off, uint32_t(take));
    if (got < 0) break;
    total += uint64_t(got);
    wanted -= uint64_t(got);
    // Going on after a short read would place the next chunk's bytes right behind a gap.
    if (uint64_t(got) < take) break;
  }
  if (total < q) return answer(0, 0, AVIERR_FILEREAD);
  // Drops a trailing part of a sample: 10 bytes at sample size 4 answer 8 bytes and 2 samples, so
  // the next read can start at the sample that was cut.
  const uint64_t bytes = total - total % q;
  NoteRead(start, int32_t(bytes / q));
  return answer(int64_t(bytes), int64_t(bytes / q), S_OK);
}

}  // namespace orv::avi
