#pragma once
// What ffprobe reports about a media file, for comparing against what our
// readers answer: packets (with their bytes or a hash of them), the pictures'
// types, rows of its compact output, the units of an Annex-B stream, and what
// a full decode complains about.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/Bytes.h"

namespace orv::test {

struct ProbedPacket {
  int stream = 0;
  int64_t pts = INT64_MIN;  // INT64_MIN where ffprobe says N/A
  int64_t dts = INT64_MIN;
  uint32_t size = 0;
  bool key = false;
  std::string hash;  // "adler32:xxxxxxxx" when asked for
  Bytes data;        // the packet's bytes when asked for

  friend bool operator==(const ProbedPacket&, const ProbedPacket&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ProbedPacket& p) {
    return os << "{pts " << p.pts << " dts " << p.dts << " size " << p.size << (p.key ? " K " : " ") << p.hash
              << "}";
  }
};

struct PacketQuery {
  std::string streams;          // ffprobe's stream specifier ("v:0"); empty for all streams
  bool data = false;            // fill ProbedPacket::data
  bool adler32 = false;         // fill ProbedPacket::hash
  bool ignoreEditList = false;  // stored decode times instead of edited ones
};

// The file's packets in stream order.
std::vector<ProbedPacket> ProbePackets(const std::string& path, const PacketQuery& query = {});

// The packets of the first video stream, with their bytes.
inline std::vector<ProbedPacket> ProbeVideoPackets(const std::string& path) {
  return ProbePackets(path, {.streams = "v:0", .data = true});
}

// The decoded frames' picture types of the first video stream in display
// order, as letters ("I", "P", "B", "S", ...).
std::vector<std::string> ProbeFrameTypes(const std::string& path);

// The "key=value|key=value" lines of ffprobe's compact output (-of compact=p=0).
std::vector<std::map<std::string, std::string>> ParseCompact(const std::string& text);

// What a full decode of the file by the ffmpeg program complains about: its
// error output without surrounding white space, then " exit N" when it
// failed. Empty for a clean file.
std::string DecodeErrors(const std::string& path);

// Splits Annex-B data into NAL units (start codes removed, trailing zero bytes
// dropped).
std::vector<Bytes> SplitAnnexB(const Bytes& data);

// The decoded pictures of the file's first video stream in display order,
// as the MD5 sums ffmpeg's framemd5 gives. `eachOnce`: every decoded picture
// once, also where two share a time (ffmpeg's default drops or repeats
// pictures to fit the times).
std::vector<std::string> PictureHashes(const std::string& path, bool eachOnce = false);
// The idr_pic_id of each H.264 picture of the file's first video stream in
// decode order, -1 for a picture that is no IDR picture, as ffmpeg's header
// trace reads the slice headers (first slice of each picture).
std::vector<int> H264IdrPicIds(const std::string& path);
// Where each of `shown` lies in `source` (its index, -1 where absent), space
// separated: a failure then names the pictures a file shows.
std::string SourcePictureNumbers(const std::vector<std::string>& source, const std::vector<std::string>& shown);

}  // namespace orv::test
