/*
 * Turns a whole KsMediaInfo into one string, so that a test can compare two probes with a single
 * equality check and find the differing field in the failure text. DescribeRecord writes a line
 * for the file, then a block for each stream, then the twin by calling itself. Raw bytes go
 * through Hex and char16_t text through Text. The file name is part of the result, so records of
 * two copies under different names differ until the caller evens the names out.
 */
#pragma once
// A probe record as text, for tests that compare two records field by field.

#include <QString>

#include <cstdio>
#include <string>
#include <vector>

#include "mediainfo/MediaInfo.h"

namespace orv::test {

// Gives two lowercase digits per byte in memory order, without separators: the bytes 10 and 255
// become "0aff". With size 0 the loop never runs, so data may be null then, as it can be for an
// empty vector.
inline std::string Hex(const void* data, size_t size) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(data)[i]);
    s += b;
  }
  return s;
}
inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }
// Without a length, fromUtf16 reads up to the terminating zero, so the text must have one.
inline std::string Text(const char16_t* t) { return QString::fromUtf16(t).toStdString(); }

// Every field of a record, its streams and its twin, as text.
inline std::string DescribeRecord(const KsMediaInfo& r) {
  std::string s = "file " + r.FileName.toStdString() + " L" + std::to_string(r.MediaL) + " T" +
                  std::to_string(r.MediaT) + " E" + std::to_string(r.MediaE) + " ogg" + std::to_string(r.OggNative) +
                  " seek" + std::to_string(r.Seekable) + " dur" + std::to_string(r.Duration) + " n" +
                  std::to_string(r.StreamCount) + " counted" + std::to_string(r.CountedStreams) + " v" +
                  std::to_string(r.VideoStreams) + " a" + std::to_string(r.AudioStreams) + " s" +
                  std::to_string(r.SubtitleStreams) + " d" + std::to_string(r.DataStreams) + " key" +
                  std::to_string(r.KeyVS) + " code" + std::to_string(r.CodeVS) + " fps" + std::to_string(r.V_FPS) +
                  " mask" + std::to_string(r.C_MT1) + " codecs " + r.U_Codecs.toStdString() + " notices" +
                  std::to_string(r.Notices) + "\n";
  for (const auto& st : r.Streams) {
    // An unset slot still gets a line, so two records whose empty slots stand in different places
    // don't compare equal.
    if (!st) {
      s += "  (empty)\n";
      continue;
    }
    const KsMediaStreamInfo& x = *st;
    // The sizeof calls cover the whole field only while these are plain values and Ac3Config is an
    // array; a pointer or a vector there would dump its own bytes instead of the data.
    s += "  #" + std::to_string(x.Index) + " type" + std::to_string(x.Type) + " fourcc" + std::to_string(x.FourCC) +
         "/" + std::to_string(x.FoldedFourCC) + " rate" + std::to_string(x.Rate) + "/" + std::to_string(x.Scale) +
         " dur" + std::to_string(x.Duration) + " fps" + std::to_string(x.Fps1000) + " " + std::to_string(x.Width) +
         "x" + std::to_string(x.Height) + "/" + std::to_string(x.DisplayHeight) + " major " +
         Hex(&x.MajorType, sizeof x.MajorType) + " sub " + Hex(&x.SubType, sizeof x.SubType) + " formattype " +
         Hex(&x.FormatType, sizeof x.FormatType) + " fixed" + std::to_string(x.FixedSizeSamples) + " temporal" +
         std::to_string(x.TemporalCompression) + " samplesize" + std::to_string(x.SampleSize) + " vbr" +
         std::to_string(x.VbrMode) + " bitrate" + std::to_string(x.Bitrate) + " name[" + Text(x.Name) + "] text[" +
         Text(x.CodecText) + "] ignore" + std::to_string(x.Ignore) + " tb" + std::to_string(x.TimeBase) + " codec" +
         std::to_string(x.CodecId) + "/" + std::to_string(x.EffectiveCodecId) + " audio" +
         std::to_string(x.SampleRate) + "/" + std::to_string(x.Channels) + "/" + std::to_string(x.FrameSize) +
         " title[" + x.Title + "] lang[" + x.Language + "] esds" + std::to_string(x.EsdsObjectType) + "/" +
         std::to_string(x.Mpeg4AudioType) + " ac3 " + Hex(x.Ac3Config, sizeof x.Ac3Config) + " rot" +
         std::to_string(x.Rotation) + " sig" + std::to_string(x.Signature) + "\n    format " + Hex(x.Format) +
         "\n    private " + Hex(x.CodecPrivate) + "\n    sets " + Hex(x.RawVps) + " " + Hex(x.ParsedVps) + " " +
         Hex(x.RawSps) + " " + Hex(x.ParsedSps) + " " + Hex(x.RawPps) + " " + Hex(x.ParsedPps) + "\n";
  }
  // The recursion ends at a record without a twin, so twins must not form a ring.
  if (r.Twin) s += "twin: " + DescribeRecord(*r.Twin);
  return s;
}

}  // namespace orv::test
