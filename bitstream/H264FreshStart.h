#pragma once
// An H.264 stream copied from an intra picture that is no IDR picture (the
// key of an open GOP) starts afresh: the key becomes an IDR picture, and the
// pictures after it are renumbered to follow it.
//
// A key of an open GOP continues the frame numbers and picture order counts
// of the pictures before it, and pictures decoded after it release, by
// explicit marking commands, reference pictures the copy does not hold.
// Joined behind another clip, a decoder then orders the key's pictures among
// the other clip's, or drops them. As an IDR picture the key empties the
// decoder's picture buffer (after showing what it holds) and starts the
// counts at 0. Every later picture gets its frame number and picture order
// count counted from the key, its marking commands and reference list
// changes without the pictures that are not there (the leading pictures left
// out in front of the key, which need the GOP before it), and keeps its
// slice data bit for bit.
//
// Plain functions on the caller's state, which lives as long as one clip.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

struct H264FreshStart {
  bool active = false;  // the clip started afresh and its pictures are renumbered
  // Parameter sets met so far (payloads without emulation prevention, NAL
  // header byte included), by id; empty when not met.
  std::vector<std::vector<uint8_t>> sps = std::vector<std::vector<uint8_t>>(32);
  std::vector<std::vector<uint8_t>> pps = std::vector<std::vector<uint8_t>>(256);
  uint32_t keyFrameNum = 0;  // the key's frame_num in the source
  uint32_t keyPocLsb = 0;    // the key's pic_order_cnt_lsb in the source
  uint32_t lastFrameNum = 0;  // source frame_num of the latest picture met
  int64_t lastDistance = 0;   // frame numbers from the key to that picture, unwrapped
  // Distances from the key of the reference pictures left out, ascending.
  std::vector<int64_t> leftOut;
};

// Starts the clip afresh on `data` (one access unit, length-prefixed with
// nalLengthSize bytes or Annex-B), an intra picture that is no IDR picture:
// writes the access unit with the key as an IDR picture (idr_pic_id
// idrPicId) into *out and makes the state active. headerSets are the
// stream's parameter sets from its codec private data (units from their
// header byte on, emulation prevention bytes kept). False, with the state
// inactive and *out unspecified, when the picture is no such key or uses a
// form this rewriting does not know (slice groups, data partitions, picture
// order count type 1, long-term references).
bool H264StartAfresh(H264FreshStart& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                     int nalLengthSize, const std::vector<std::vector<uint8_t>>& headerSets, uint32_t idrPicId,
                     std::vector<uint8_t>* out);

// Notes a picture after the key that the copy leaves out. A reference
// picture among them moves the frame numbers of every later picture.
void H264FreshStartLeaveOut(H264FreshStart& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                            int nalLengthSize);

// Rewrites a picture after the key that the copy keeps into *out. False
// when nothing needs changing (the state is inactive, or the picture is an
// IDR picture of the source, which ends the renumbering) or the picture
// cannot be rewritten (then it is best copied as it is).
bool H264FreshStartRewrite(H264FreshStart& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                           int nalLengthSize, std::vector<uint8_t>* out);

}  // namespace orv
