/*
 * Thins a stream to spaced keyframes, plus a few pictures after some of them, while the
 * process-wide skip switch is on, and finds where to seek for a keyframe at or before a target.
 * Filter handles each packet under one lock: it applies pending resets, finds the stream's slot,
 * corrects the key flag with RecheckKeyFlag and decides the packet's fate from the slot's counters
 * and times. KeySearchTarget uses the same key check without a slot, reading through KeySearchIo
 * in passes that begin further and further back.
 */
#include "platform/dshow/gst/SplitterKeyFilter.h"

#include <algorithm>
#include <limits>

#include "bitstream/Bitstream.h"
#include "container/ffmpeg/FFMpegFmt.h"
#include "platform/dshow/SplitterSkip.h"

namespace orv {

namespace {

// The largest value, so that std::min and the "less than limit" test accept a real time without
// asking first whether one was set.
constexpr int64_t kUnset = std::numeric_limits<int64_t>::max();
// A non-IDR keyframe this close behind an IDR is not a keyframe of its own.
constexpr int64_t kIdrShadowUs = 142000;

bool IsAvc(SkipCodec c) { return c == SkipCodec::H264 || c == SkipCodec::Hevc; }
bool IsMpegVideo(SkipCodec c) { return c == SkipCodec::Mpeg1 || c == SkipCodec::Mpeg2; }

}  // namespace

int32_t RecheckKeyFlag(SkipPacket& pkt, BitstreamHeaderInfo* header, KeyCheckState& keyCheck, bool psTs) {
  const SkipCodec c = pkt.codec;
  if (c != SkipCodec::Vc1 && c != SkipCodec::Wmv3 && c != SkipCodec::H264 && c != SkipCodec::Hevc) return -1;
  if (!pkt.data || pkt.size <= 0) return -1;
  BitstreamHeaderInfo none{};
  if (!header) header = &none;
  int32_t isKey = 0, isIdr = 0;
  const int32_t type =
      BitstreamAnalyzeFrameEx(pkt.fourcc, pkt.data, std::min(pkt.size, 530), pkt.size, header, &isKey, &isIdr);
  if (IsAvc(c) && isKey) {
    if (pkt.hasTime) {
      // With an IDR at 1000000, a non-IDR keyframe at 1100000 loses its flag and one at 1142000
      // keeps it. A time that jumps backwards also passes this test, which is why the IDR memory
      // must be reset after a seek.
      if (!isIdr && keyCheck.lastWasIdr && pkt.timeUs - keyCheck.timeUs < kIdrShadowUs) {
        isKey = 0;
        pkt.key = false;
      }
      keyCheck.timeUs = pkt.timeUs;
    }
    keyCheck.lastWasIdr = isIdr;
  }
  const bool typed = type >= 1 && type <= 7;
  // Setting a missing flag needs only the parser's word, but clearing one depends on the codec:
  // H.264 loses it only in program and transport streams and with a type of 1 to 7.
  if (pkt.key) {
    bool clear = false;
    if (!isKey) {
      if (c == SkipCodec::H264) clear = psTs && typed;
      else if (c == SkipCodec::Hevc) clear = psTs || header->trailingPicture != 0;
      else clear = typed;
    }
    if (clear) pkt.key = false;
  } else if (isKey) {
    pkt.key = true;
  }
  return type;
}

// --- Key-only delivery --------------------------------------------------------------------

KeyOnlyFilter& KeyOnlyFilter::Instance() {
  static KeyOnlyFilter filter;
  return filter;
}

void KeyOnlyFilter::ApplyResets() {
  const uint32_t resets = SplitterSkip().KeyWindowResets.load();
  // The counter is compared, not cleared, so one increment restarts the windows of all slots once.
  // This also ends pass-through; header, keyCheck and dropped survive.
  if (resets == seenResets_) return;
  seenResets_ = resets;
  for (Slot& s : slots_) {
    s.passThrough = s.noPtsCountdown = s.followCount = 0;
    s.lastKeyTime = s.lastPassTime = -99999;
  }
}

KeyOnlyFilter::Slot& KeyOnlyFilter::FindStreamSlot(uint32_t key) {
  // A slot that is found keeps its place, so the order is that of first arrival and a full table
  // drops the stream added earliest.
  for (Slot& s : slots_)
    if (s.used && s.key == key) return s;
  // A new stream goes first; the tenth is forgotten.
  std::move_backward(slots_.begin(), slots_.end() - 1, slots_.end());
  Slot& s = slots_[0];
  s = Slot();
  s.used = true;
  s.key = key;
  // A stream first seen while nothing is skipped passes whole until the next window reset.
  s.passThrough = SplitterSkip().SkipActive.load() == 0 ? 1 : 0;
  return s;
}

void KeyOnlyFilter::ResetKeyCheck(uint32_t streamKey) {
  std::lock_guard<std::mutex> lock(lock_);
  for (Slot& s : slots_)
    if (s.used && s.key == streamKey) s.keyCheck = KeyCheckState{};
}

void KeyOnlyFilter::Forget() {
  std::lock_guard<std::mutex> lock(lock_);
  for (Slot& s : slots_) s = Slot();
  // Takes over the current count, so that a reset from before this call is not applied to the
  // empty slots.
  seenResets_ = SplitterSkip().KeyWindowResets.load();
}

SkipFate KeyOnlyFilter::Filter(uint32_t streamKey, const uint8_t* extradata, int32_t extradataSize, SkipPacket& pkt,
                               int32_t* cutSize) {
  std::lock_guard<std::mutex> lock(lock_);
  ApplyResets();
  const SplitterSkipSwitches& sw = SplitterSkip();
  Slot& s = FindStreamSlot(streamKey);
  // Returns before the parser runs, so packets of a stream in pass-through keep the key flag they
  // came with.
  if (s.passThrough) return SkipFate::Deliver;
  // The record is created even without extradata, so private data that arrives with a later packet
  // is not parsed.
  if (!s.header) {
    s.header = std::make_unique<BitstreamHeaderInfo>();
    if (extradata && extradataSize > 0) BitstreamParseHeader(pkt.fourcc, extradata, extradataSize, s.header.get(), true);
  }
  const bool psTs = sw.PsTsMode.load() != 0;
  const int32_t type = RecheckKeyFlag(pkt, s.header.get(), s.keyCheck, psTs);
  const bool skipping = sw.SkipActive.load() != 0;
  // Remembers the gap: until a keyframe is delivered, later pictures may refer to one the decoder
  // never got.
  auto empty = [&s] {
    s.dropped = 1;
    return SkipFate::Empty;
  };
  if (pkt.key) {
    // Skipping has ended, and from this keyframe on the decoder has all it needs, so the stream
    // goes to pass-through.
    if (!skipping) {
      s.passThrough = 1;
      s.dropped = 0;
      return SkipFate::Deliver;
    }
    s.noPtsCountdown = s.followCount = 0;
    // Spacing can't be measured without a time, so the keyframe goes out and lets the next ten
    // non-key packets follow.
    if (!pkt.hasTime) {
      s.noPtsCountdown = 10;
      s.dropped = 0;
      return SkipFate::Deliver;
    }
    const int64_t t = pkt.timeUs;
    // With a spacing of 500000 and the last key at 2000000, a key at 2500000 is emptied and one at
    // 2500001 delivered. A key earlier than the last one is delivered at once, as time has jumped
    // back.
    if (s.lastKeyTime > t || s.lastKeyTime + sw.KeySpacingUs.load() < t) {
      s.lastKeyTime = s.lastPassTime = t;
      s.dropped = 0;
      // A keyframe that is no IDR may need the pictures after it.
      if (pkt.codec == SkipCodec::H264 && !s.keyCheck.lastWasIdr) s.followCount = 5;
      return SkipFate::Deliver;
    }
    return empty();
  }
  // Nothing was dropped since the last delivered keyframe, so the references are intact and the
  // packet may pass though skipping is off.
  if (!skipping && !s.dropped) return SkipFate::Deliver;
  bool counted = false;
  if (s.followCount > 0 && type == 2) {
    --s.followCount;
    counted = true;
  }
  if (s.noPtsCountdown > 0) {
    --s.noPtsCountdown;
    counted = true;
  }
  if (counted) {
    if (pkt.hasTime) s.lastPassTime = pkt.timeUs;
    return SkipFate::Deliver;
  }
  if (psTs) {
    if (!pkt.hasTime) return empty();
    const int64_t t = pkt.timeUs;
    // After a jump back the gap is measured from the new position; otherwise no cut would come
    // until the old time was passed again.
    if (s.lastPassTime > t) {
      s.lastPassTime = t;
      return empty();
    }
    // With the last pass at 10 s, a packet at 14 s is emptied and one at 14.1 s is cut, which
    // starts the next 4 s.
    if (s.lastPassTime + 4000000 < t) {
      const int32_t n = (pkt.codec == SkipCodec::Mpeg1 || pkt.codec == SkipCodec::Mpeg2 ||
                         pkt.codec == SkipCodec::Mpeg4 || pkt.codec == SkipCodec::H264)
                            ? 1
                            : 6;
      if (pkt.size > n) {
        s.lastPassTime = t;
        if (cutSize) *cutSize = n;
        return SkipFate::Cut;
      }
    }
    return empty();
  }
  return empty();
}

// --- Keyframe search in program and transport streams ------------------------------------

bool FixStartTime(KeySearchIo& io, KeySearchStream& st) {
  // Cleared before any reading, so the repair is not repeated by the next search even if it finds
  // no timed packet.
  SplitterSkip().StartFixPending.store(0);
  io.SeekUs((st.hasStart ? st.startUs : 0) - 100000);
  for (int i = 0; i < 99; ++i) {
    SkipPacket pkt;
    int index = -1;
    if (!io.Read(&pkt, &index)) break;
    if (index != st.index || !pkt.hasTime) continue;
    if (!st.hasStart || st.startUs < pkt.timeUs) {
      st.startUs = pkt.timeUs;
      st.hasStart = true;
    }
    break;
  }
  return true;
}

int64_t KeySearchTarget(KeySearchIo& io, KeySearchStream& st, int64_t targetUs, bool psTs) {
  const int64_t target = targetUs;
  // Changes only when the search settles, so an exception in a pass returns the caller's target.
  int64_t timestamp = targetUs;
  const bool avc = IsAvc(st.codec);
  bool fine = st.codec == SkipCodec::Mpeg2;
  bool haveFirst = false;
  int64_t firstKey = 0, firstPos = 0;
  int64_t limit = kUnset, minTime = kUnset;
  int64_t seekPos = target;
  BitstreamHeaderInfo header{};
  if (st.extradata && st.extradataSize > 0) BitstreamParseHeader(st.fourcc, st.extradata, st.extradataSize, &header, true);
  try {
    if (SplitterSkip().StartFixPending.load() && FixStartTime(io, st)) io.SeekUs(target);
    // Each pass starts where the demuxer stands (seekPos) and reads to the
    // first keyframe; every step back is at most 100 ms and the search ends
    // 5 s before the target, so the passes are bounded.
    while (true) {
      // Fresh for each pass: times restart earlier, and an IDR remembered from the previous pass
      // would wrongly demote the first non-IDR keyframe.
      KeyCheckState localCheck;
      bool passStarted = false, haveLast = false, found = false;
      int64_t passStart = 0, lastTime = 0, key = 0;
      int streamPackets = 0;
      while (true) {
        SkipPacket pkt;
        int index = -1;
        if (!io.Read(&pkt, &index)) {
          if (passStarted && passStart + 31000000 < limit) limit = passStart + 31000000;
          break;
        }
        if (index != st.index) continue;
        int64_t t;
        if (pkt.hasTime) {
          lastTime = pkt.timeUs;
          haveLast = true;
          t = lastTime;
        } else {
          if (!haveLast) continue;
          t = lastTime + 2 * pkt.durationUs;
        }
        lastTime += pkt.durationUs;
        ++streamPackets;
        minTime = std::min(minTime, t);
        RecheckKeyFlag(pkt, &header, localCheck, psTs);
        if (!passStarted) {
          passStarted = true;
          passStart = t + 100000;
          if (limit == kUnset) limit = t + 180000000;
        }
        bool isKey = pkt.key;
        if (isKey && IsMpegVideo(st.codec) && FindMpegVideoStartCode(pkt.data, pkt.size) == 0) isKey = false;
        if (!isKey) {
          if (t > limit) {
            limit = passStart;
            break;
          }
          continue;
        }
        // A keyframe without a pts this near the start of a pass is not accepted; the search goes
        // on in 33 ms steps instead.
        if (IsMpegVideo(st.codec) && !pkt.hasPts && streamPackets <= 3) {
          fine = true;
          break;
        }
        key = t;
        found = true;
        // What follows was covered by this pass, so the next one may stop just after the point
        // where this one began.
        limit = passStart;
        break;
      }

      bool done = false, stepBack = false;
      if (found) {
        if (target < key) {
          stepBack = true;
        } else if (!avc) {
          done = true;
        } else if (!haveFirst) {
          if (localCheck.lastWasIdr) {
            done = true;
          } else {
            // A non-IDR keyframe is only a fallback: its position is kept while up to 1 s further
            // back is tried for an IDR.
            haveFirst = true;
            firstKey = key;
            firstPos = seekPos;
            stepBack = true;
          }
        } else if (key == firstKey) {
          const bool beforeStart = st.hasStart ? seekPos < st.startUs : seekPos < 0;
          if (beforeStart || seekPos <= firstPos - 1000000) {
            seekPos = firstPos;
            done = true;
          } else {
            stepBack = true;
          }
        } else {
          // With the fallback key at 20 s, an IDR at 19.9 s is taken, but one at 19.8 s is beyond
          // the 142 ms and the fallback wins.
          if (!(localCheck.lastWasIdr && (key > firstKey || firstKey - key < kIdrShadowUs))) seekPos = firstPos;
          done = true;
        }
      } else if (avc && haveFirst && seekPos <= firstPos - 1000000) {
        seekPos = firstPos;
        done = true;
      } else {
        stepBack = true;
      }
      if (done) {
        timestamp = seekPos;
        break;
      }
      if (!stepBack) break;
      seekPos -= (fine && !found) ? 33000 : 100000;
      bool end = false;
      if (st.hasStart && seekPos < st.startUs - 1000000) {
        if (minTime != kUnset && st.startUs < minTime) st.startUs = minTime;
        timestamp = st.startUs - 1000000;
        end = true;
      } else if (!st.hasStart && seekPos < -1000000) {
        if (minTime != kUnset) {
          st.startUs = minTime;
          st.hasStart = true;
          timestamp = minTime - 1000000;
        } else {
          timestamp = -1000000;
        }
        // In 100 ms steps the fiftieth reaches exactly 5 s and ends the search without another
        // seek.
        end = true;
      } else if (!(target - seekPos < 5000000 && io.SeekUs(seekPos))) {
        end = true;
      }
      if (end) {
        if (avc && haveFirst) timestamp = firstPos;
        break;
      }
    }
  } catch (...) {
    // The final seek goes to what was reached so far.
  }
  return timestamp;
}

}  // namespace orv
