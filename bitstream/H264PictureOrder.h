#pragma once
// Where each H.264 picture stands in presentation order, read from its slice
// header: its picture order count, counted the way a decoder counts it, and
// whether it begins a new count (an IDR picture, or a picture whose marking
// commands reset the count), before which every earlier picture is shown.
//
// For streams whose container stores decode times only (AVI): the order
// count puts the pictures of one count back into presentation order.
//
// Plain functions on the caller's state, fed every access unit of one stream
// in decode order from a random access point on.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

struct H264PictureOrder {
  // Parameter sets met so far (payloads without emulation prevention, NAL
  // header byte included), by id; empty when not met.
  std::vector<std::vector<uint8_t>> sps = std::vector<std::vector<uint8_t>>(32);
  std::vector<std::vector<uint8_t>> pps = std::vector<std::vector<uint8_t>>(256);
  // The decoder's count state (previous reference picture, previous picture).
  int64_t prevPocMsb = 0;
  int64_t prevPocLsb = 0;
  int64_t prevFrameNumOffset = 0;
  uint32_t prevFrameNum = 0;
  bool prevHadReset = false;  // the previous picture carried a count reset
};

struct H264PictureInfo {
  bool idr = false;
  int32_t idrPicId = -1;     // the IDR picture's idr_pic_id; -1 for other pictures
  bool reference = false;    // nal_ref_idc is not 0
  bool newCount = false;     // an IDR picture or one with a count reset: earlier pictures all show before it
  int64_t order = 0;         // the picture order count (of a frame: the smaller of its fields')
};

// Keeps the parameter sets of units from the stream's codec private data
// (one unit each, header byte on, emulation prevention bytes kept).
void H264PictureOrderKeepSets(H264PictureOrder& state, const std::vector<std::vector<uint8_t>>& units);

// Reads one access unit (length-prefixed with nalLengthSize bytes, or
// Annex-B): keeps the parameter sets it carries and, when it holds a
// picture, fills *info and moves the count state on. False, with the state
// unchanged but for parameter sets, when it holds no slice or the header
// cannot be read (no parameter sets for it, slice groups, data partitions,
// a header that runs out).
bool H264ReadPictureOrder(H264PictureOrder& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                          int nalLengthSize, H264PictureInfo* info);

}  // namespace orv
