/*
 * Turns a media type into short display text. The video and audio paths have the same shape: a
 * subtype or tag name comes first, "Unknown" standing in when it is empty, then two spaces and the
 * details read from the format block. Subtypes built on the FourCC pattern carry their code in the
 * GUID's first field, and both paths test for that before anything else. Nothing here keeps state,
 * and a missing format block just leaves its part of the text empty.
 */
#include "player/PlayerTypeNames.h"

#include <QLocale>
#include <cstring>

namespace orv {

namespace {

// Compares everything but Data1, so a match means Data1 alone tells such types apart and can be
// read as a code.
bool IsFourCc(const GUID& g) {
  static const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return g.Data2 == 0x0000 && g.Data3 == 0x0010 && std::memcmp(g.Data4, tail, 8) == 0;
}

const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& mt) {
  return reinterpret_cast<const WAVEFORMATEX*>(FormatBlock(mt, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX)));
}

}  // namespace

// An unlisted major type gives an empty string, while GUID_NULL gives the visible text "null", so
// a caller can tell the two apart.
QString MajorTypeName(const AM_MEDIA_TYPE& mt) {
  const GUID& g = mt.majortype;
  if (g == MEDIATYPE_Video) return QStringLiteral("Video");
  if (g == MEDIATYPE_Audio) return QStringLiteral("Audio");
  if (g == MEDIATYPE_Text) return QStringLiteral("Text");
  if (g == MEDIATYPE_Subtitle) return QStringLiteral("Subtitle");
  if (g == MEDIATYPE_Midi) return QStringLiteral("Midi");
  if (g == MEDIATYPE_Stream) return QStringLiteral("Stream");
  if (g == MEDIATYPE_Interleaved) return QStringLiteral("Interleaved");
  if (g == GUID_NULL) return QStringLiteral("null");
  return {};
}

QString VideoSubtypeName(const AM_MEDIA_TYPE& mt) {
  const GUID& g = mt.subtype;
  if (IsFourCc(g)) {
    QString s;
    // The lowest byte is the first character: Data1 0x34363248 yields 48, 32, 36, 34 hex, which
    // reads "H264".
    for (int i = 0; i < 4; ++i) s += QChar(static_cast<char16_t>((g.Data1 >> (8 * i)) & 0xFF));
    return s;
  }
  if (g == MEDIASUBTYPE_RGB24) return QStringLiteral("RGB24");
  if (g == MEDIASUBTYPE_RGB32) return QStringLiteral("RGB32");
  if (g == MEDIASUBTYPE_RGB555) return QStringLiteral("RGB555");
  if (g == MEDIASUBTYPE_RGB565) return QStringLiteral("RGB565");
  if (g == MEDIASUBTYPE_RGB8) return QStringLiteral("RGB8");
  if (g == MEDIASUBTYPE_MPEG1Payload) return QStringLiteral("MPEG1Payload");
  if (g == MEDIASUBTYPE_MPEG2_VIDEO) return QStringLiteral("MPEG2Video");
  return {};
}

QString VideoFormatDetails(const AM_MEDIA_TYPE& mt) {
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  if (!bmi) return {};
  QString text = QStringLiteral("%1x%2").arg(bmi->biWidth).arg(bmi->biHeight);
  // AvgTimePerFrame sits at byte 40 of every video block that has a bitmap header.
  REFERENCE_TIME avg = 0;
  // Copied bytewise because the block is a plain byte pointer with no promise of alignment for a
  // 64-bit value.
  std::memcpy(&avg, mt.pbFormat + 40, sizeof(avg));
  // The time counts 100 ns units, so 400000 gives 25.000 fps; zero or less means no rate and adds
  // no text. The decimal sign follows the default locale.
  if (avg > 0)
    text += QLatin1Char(' ') + QLocale().toString(10000000.0 / static_cast<double>(avg), 'f', 3) +
            QStringLiteral(" fps");
  return text;
}

QString VideoFormatText(const AM_MEDIA_TYPE& mt) {
  QString name = VideoSubtypeName(mt);
  if (name.isEmpty()) name = QStringLiteral("Unknown");
  return name + QStringLiteral("  ") + VideoFormatDetails(mt);
}

int32_t GetWaveFormatTag(const AM_MEDIA_TYPE& mt) {
  if (!IsFourCc(mt.subtype)) return 0;
  uint32_t tag = mt.subtype.Data1;
  // Only tag 1 needs the format block, which may name a more exact format; without a block it
  // stays 1.
  if (tag != 1) return static_cast<int32_t>(tag);
  const WAVEFORMATEX* wfx = WaveFormat(mt);
  if (!wfx) return 1;
  if (wfx->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return wfx->wFormatTag;
  // The extensible layout is longer than the one already checked, so its full size is asked for
  // before SubFormat is read. A SubFormat with Data1 3 gives tag 3.
  const uint8_t* ext = FormatBlock(mt, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEXTENSIBLE));
  if (!ext) return 0;
  GUID sub;
  std::memcpy(&sub, ext + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), sizeof(sub));
  return IsFourCc(sub) ? static_cast<int32_t>(sub.Data1) : 0;
}

QString WaveFormatTagName(const AM_MEDIA_TYPE& mt) {
  static const struct {
    uint32_t tag;
    const char* name;
  } names[] = {{0x0001, "PCM"},       {0x0002, "Microsoft ADPCM"}, {0x0003, "IEEE FLOAT"}, {0x0006, "A-Law"},
               {0x0007, "u-Law"},     {0x0011, "IMA/DVI ADPCM"},   {0x0050, "MPEG Audio"}, {0x0055, "MP3"},
               {0x0092, "SPDIF"},     {0x00FF, "AAC"},             {0x0160, "MSAudio1"},   {0x0161, "WMAudio2"},
               {0x0162, "WMAudio3"},  {0x0163, "WMAudioLossless"}, {0x1600, "AAC"},        {0x1610, "HE-AAC"},
               {0x2000, "AC3"},       {0x2001, "DTS"},             {0xEAC3, "EAC3"},       {0xF1AC, "FLAC"},
               {0x5355504F, "Opus"},  {0x53544441, "AAC"}};
  int32_t tag = GetWaveFormatTag(mt);
  if (tag == 0) return {};
  for (const auto& n : names)
    if (n.tag == static_cast<uint32_t>(tag)) return QString::fromLatin1(n.name);
  // Unlisted tags show as at least four upper-case hex digits: 0x164 becomes "0x0164".
  return QStringLiteral("0x") + QStringLiteral("%1").arg(static_cast<uint32_t>(tag), 4, 16, QLatin1Char('0')).toUpper();
}

QString AudioFormatDetails(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wfx = WaveFormat(mt);
  if (!wfx) return {};
  QString text = QString::number(wfx->nSamplesPerSec) + QStringLiteral("hz ");
  int32_t tag = GetWaveFormatTag(mt);
  // For these tags only the sample rate is shown. Otherwise 48000, 16 and 2 give "48000hz 16bits
  // 2channels ", and a bit depth of zero is left out.
  if (tag != 0x0092 && tag != 0x0164 && tag != 0x0240 && tag != 0x0241) {
    if (wfx->wBitsPerSample) text += QString::number(wfx->wBitsPerSample) + QStringLiteral("bits ");
    text += QString::number(wfx->nChannels) + QStringLiteral("channels ");
  }
  return text;
}

QString AudioFormatText(const AM_MEDIA_TYPE& mt) {
  QString name = WaveFormatTagName(mt);
  if (name.isEmpty()) name = QStringLiteral("Unknown");
  return name + QStringLiteral("  ") + AudioFormatDetails(mt);
}

}  // namespace orv
