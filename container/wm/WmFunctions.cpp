// Typed header-attribute reads and codec names over the ASF layer.

#include "container/wm/WmFunctions.h"

#include <atomic>

#include "foundation/MessageBoxes.h"
#include "platform/NativePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace orv {

namespace {

// Asks for the value's length, then reads it into a buffer of that length
// plus `extra` zero bytes.
HRESULT ReadAttr(IWMHeaderInfo* header, const char16_t* name, WORD stream, size_t extra,
                 std::vector<uint8_t>* value, WMT_ATTR_DATATYPE* type) {
  if (!header || !name) return E_FAIL;
  WORD s = stream, length = 0;
  HRESULT hr = header->GetAttributeByName(&s, name, type, nullptr, &length);
  if (FAILED(hr)) return hr;
  try {
    value->assign(size_t(length) + extra, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The stream number is passed by pointer, so it is set again in case the length query changed
  // it.
  s = stream;
  hr = header->GetAttributeByName(&s, name, type, value->data(), &length);
  // Callers work out the value's length as size() minus extra, so the buffer has to follow the
  // length reported by the second call.
  if (SUCCEEDED(hr)) value->resize(size_t(length) + extra);
  return hr;
}

// Reads an attribute of at least sizeof(T) bytes and copies the first sizeof(T) of them; a shorter
// value gives E_FAIL. The reported attribute type is not checked, so the caller must know the
// width. With a null out the call still tells whether the value is readable. memcpy avoids any
// alignment demand on the byte buffer.
template <typename T>
HRESULT ReadNumber(IWMHeaderInfo* header, const char16_t* name, WORD stream, T* out) {
  std::vector<uint8_t> value;
  WMT_ATTR_DATATYPE type{};
  const HRESULT hr = ReadAttr(header, name, stream, 0, &value, &type);
  if (FAILED(hr)) return hr;
  if (value.size() < sizeof(T)) return E_FAIL;
  T v{};
  std::memcpy(&v, value.data(), sizeof(T));
  if (out) *out = v;
  return hr;
}

// Everything in a GUID after Data1, in little-endian memory order: the 0x0010 that Base() puts in
// Data3 appears here as 0x10, 0x00. The two must stay in step.
constexpr uint8_t kFourCcBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Tells whether the subtype differs from the common base in Data1 only, which means that Data1
// holds a format tag or a four-character code.
bool IsFourCcSubtype(const GUID& g) {
  uint8_t tail[12];
  std::memcpy(tail, &g.Data2, 2);
  std::memcpy(tail + 2, &g.Data3, 2);
  std::memcpy(tail + 4, g.Data4, 8);
  return std::memcmp(tail, kFourCcBase, 12) == 0;
}

// Packs the first character into the lowest byte, so "WMV3" becomes 0x33564D57. The cast through
// uint8_t keeps a negative char from spreading sign bits into the higher bytes.
constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct NameRow {
  GUID subtype;
  const char* text;
};

// Builds a subtype from an audio format tag such as 0x0055 or from a FourCc() value; both belong
// in Data1.
constexpr GUID Base(uint32_t code) {
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Searched from the top, with the whole GUID compared. Subtypes outside the common base are
// spelled out in full.
const NameRow kNames[] = {
    {Base(0x0130), "ACELP.net"},
    {Base(0x0161), "Windows Media Audio V9"},
    {Base(0x0162), "Windows Media Audio V9 Professional"},
    {Base(0x000A), "Windows Media Audio V9 Voice"},
    {Base(0x0163), "Windows Media Audio V9 Lossless"},
    {Base(0x0001), "Uncompress, PCM"},
    {Base(0x0055), "MP3"},
    {GUID{0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}}, "MPEG-2 Video"},
    {Base(FourCc("MP4S")), "ISO MPEG-4 Video V1"},
    {Base(FourCc("MP43")), "Microsoft MPEG-4 Video V3"},
    {Base(FourCc("MSS1")), "Windows Media Screen V7"},
    {Base(FourCc("MSS2")), "Windows Media Screen V9"},
    {Base(FourCc("WMV1")), "Windows Media Video V7"},
    {Base(FourCc("WMV2")), "Windows Media Video V8"},
    {Base(FourCc("WMV3")), "Windows Media Video V9"},
    {Base(FourCc("WMVA")), "Windows Media Video V9 Advanced Profile"},
    {Base(FourCc("WVC1")), "Windows Media Video V9 Advanced Profile"},
    {Base(FourCc("WMVP")), "Windows Media Video V9 Image"},
    {GUID{0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "Uncompress, RGB16"},
    {GUID{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "Uncompress, RGB24"},
    {GUID{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "Uncompress, RGB32"},
    {Base(FourCc("I420")), "Uncompress (I420)"},
    {Base(FourCc("IYUV")), "Uncompress (IYUV)"},
    {Base(FourCc("YV12")), "Uncompress (YV12)"},
    {Base(FourCc("YUY2")), "Uncompress (YUY2)"},
    {Base(FourCc("UYVY")), "Uncompress (UYVY)"},
    {Base(FourCc("YVYU")), "Uncompress (YVYU)"},
};

// The table goes first so that known codes get a readable name. An unlisted code of the common
// base is shown as its four characters, lowest byte first: 0x34363248 gives "H264". Any other GUID
// gives an empty text.
QString NameOfSubtype(const GUID& subtype) {
  for (const NameRow& row : kNames) {
    if (row.subtype == subtype) return QString::fromLatin1(row.text);
  }
  if (!IsFourCcSubtype(subtype)) return {};
  QString text;
  for (int i = 0; i < 4; ++i) text.append(QChar(char16_t((subtype.Data1 >> (8 * i)) & 0xFF)));
  return text;
}

}  // namespace

// A success code ends the test at once; the runtime is only looked for after a failure, to tell a
// missing runtime from other errors.
bool IsWmRuntimeMissing(HRESULT hr) { return FAILED(hr) && !KestWmIsRuntimePresent(); }

HRESULT WmGetAttrQword(IWMHeaderInfo* header, const char16_t* name, WORD stream, QWORD* value) {
  return ReadNumber(header, name, stream, value);
}

HRESULT WmGetAttrDword(IWMHeaderInfo* header, const char16_t* name, WORD stream, DWORD* value) {
  return ReadNumber(header, name, stream, value);
}

HRESULT WmGetAttrString(IWMHeaderInfo* header, const char16_t* name, WORD stream, QString* value) {
  // Two zero bytes after the value, and a scan bounded by its length: a
  // value without a terminating zero, or of an odd length, stays inside
  // the buffer.
  std::vector<uint8_t> bytes;
  WMT_ATTR_DATATYPE type{};
  const HRESULT hr = ReadAttr(header, name, stream, 2, &bytes, &type);
  if (FAILED(hr)) return hr;
  // The two extra bytes are taken off again before halving. An odd length of 7 gives 3 characters
  // and leaves the last byte out.
  const size_t chars = (bytes.size() - 2) / 2;
  QString text;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (c == 0) break;
    text.append(QChar(c));
  }
  // Trim blanks and control characters at both ends.
  qsizetype from = 0, to = text.size();
  while (from < to && text.at(from).unicode() <= 0x20) ++from;
  while (to > from && text.at(to - 1).unicode() <= 0x20) --to;
  if (value) *value = text.mid(from, to - from);
  return hr;
}

// Returns a pointer into *storage, so the result is valid only while the caller keeps that vector
// alive and unchanged. Null means failure, with the reason in *hr when hr is given.
const WM_MEDIA_TYPE* WmReadMediaType(IUnknown* owner, std::vector<uint64_t>* storage, HRESULT* hr) {
  HRESULT local = S_OK;
  HRESULT& result = hr ? *hr : local;
  if (!owner || !storage) {
    result = E_FAIL;
    return nullptr;
  }
  IWMMediaProps* props = nullptr;
  result = owner->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
  if (FAILED(result) || !props) {
    if (SUCCEEDED(result)) result = E_FAIL;
    return nullptr;
  }
  DWORD size = 0;
  result = props->GetMediaType(nullptr, &size);
  if (SUCCEEDED(result)) {
    if (size < sizeof(WM_MEDIA_TYPE)) {
      result = E_FAIL;
    } else {
      try {
        // Whole 64-bit words give the structure 8-byte alignment, and the size is rounded up: 90
        // bytes take 12 words, or 96 bytes.
        storage->assign((size + 7) / 8, 0);
      } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
      }
    }
  }
  // An error above skips this read but still reaches the Release below, so props is let go on each
  // path.
  if (SUCCEEDED(result)) result = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(storage->data()), &size);
  props->Release();
  if (FAILED(result)) return nullptr;
  return reinterpret_cast<const WM_MEDIA_TYPE*>(storage->data());
}

HRESULT GetWmCodecName(IUnknown* owner, const WM_MEDIA_TYPE* type, QString* text) {
  if (text) text->clear();
  if (!owner && !type) return E_FAIL;
  // Declared outside the branch because type may point into it until the name has been looked up.
  // A type passed by the caller takes precedence, and owner is then not used.
  std::vector<uint64_t> storage;
  if (!type) {
    HRESULT hr = S_OK;
    type = WmReadMediaType(owner, &storage, &hr);
    if (!type) return hr;
  }
  if (text) *text = NameOfSubtype(type->subtype);
  return S_OK;
}

QString GetWmRuntimeMissingText(bool forEvr) {
  QStringList lines;
  lines << (forEvr ? QStringLiteral("You will need a evr.dll file for Enhanced Video Renderer.")
                   : QStringLiteral("You will need a wmvcore.dll file for ASF(WMV)."))
        << QStringLiteral("Are you using the Windows N or KN Edition ?")
        << QStringLiteral("Please install the Media Feature Pack.")
        << QStringLiteral("Search 'Media Feature Pack' from Microsoft Download.")
        << QStringLiteral("And, please install the appropriate version for your Windows.")
        << QStringLiteral("https://www.microsoft.com/download");
  return lines.join(QStringLiteral("\r\n"));
}

namespace {
// 9: not tested yet; 0 while testing and after a failed test; 1 passed.
int CachedTest(std::atomic<int>& cache, bool (*test)()) {
  // Only the caller that swaps 9 for 0 runs the test. Another thread arriving meanwhile does not
  // wait and gets 0, so a 0 may still turn into 1 later.
  int expected = 9;
  if (cache.compare_exchange_strong(expected, 0)) cache.store(test() ? 1 : 0);
  return cache.load();
}
bool BuiltInRenderer() { return true; }
std::atomic<int> g_d3d9Ex{9}, g_evrMf{9}, g_evr{9};
}  // namespace

int IsD3D9ExAvailable() { return CachedTest(g_d3d9Ex, BuiltInRenderer); }
int IsEvrMfAvailable() { return CachedTest(g_evrMf, BuiltInRenderer); }
int IsEvrAvailable() { return CachedTest(g_evr, BuiltInRenderer); }

void CheckWmRuntime(bool forEvr) {
  // E_FAIL is passed just to get past the FAILED check, which leaves the answer to the runtime's
  // presence alone.
  if (!IsWmRuntimeMissing(E_FAIL)) return;
  if (forEvr && IsEvrAvailable() == 1) return;
  OwnerMessageBox(nullptr, GetWmRuntimeMissingText(forEvr), QStringLiteral("Information"), MB_OK | MB_ICONINFORMATION);
}

void DeleteSmallWmFile(const QString& path) {
  const QString name = orv::FileInfo(path).fileName();
  // The extension is compared with its dot, trimmed and in upper case, so "clip.Wmv" matches
  // ".WMV". A name without a dot is left alone.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return;
  const QString ext = name.mid(dot).trimmed().toUpper();
  if (ext != QLatin1String(".ASF") && ext != QLatin1String(".WMV") && ext != QLatin1String(".WMA") &&
      ext != QLatin1String(".WM")) {
    return;
  }
  const QByteArray local = orv::NativePath(path);
  // Only a regular file is measured and removed: never a link's target or
  // anything that is not a file.
  struct stat st {};
  if (lstat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The limit is 20 KiB, and a file of exactly 20480 bytes stays. A failed unlink is not reported.
  if (st.st_size < 20480) ::unlink(local.constData());
}

HRESULT WmVaultGetDword(IWMPropertyVault* vault, const char16_t* name, int32_t* value) {
  if (!vault || !name) return E_FAIL;
  WMT_ATTR_DATATYPE type{};
  DWORD size = 0;
  HRESULT hr = vault->GetPropertyByName(name, &type, nullptr, &size);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> bytes;
  try {
    // At least four bytes are allocated, so the four-byte copy below stays inside the buffer even
    // when the property reports a smaller size.
    bytes.assign(std::max<DWORD>(size, 4), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  hr = vault->GetPropertyByName(name, &type, bytes.data(), &size);
  if (FAILED(hr)) return hr;
  // A property of another type still returns success but leaves *value as it was, so callers set a
  // default before the call.
  if ((type == WMT_TYPE_DWORD || type == WMT_TYPE_BOOL) && value) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    *value = v;
  }
  return hr;
}

// Both accepted kinds are four bytes wide, so value must point at four readable bytes, also for a
// BOOL.
HRESULT WmVaultSetDword(IWMPropertyVault* vault, const char16_t* name, int kind, const void* value) {
  if (!vault || !name || !value) return E_FAIL;
  if (kind != WMT_TYPE_DWORD && kind != WMT_TYPE_BOOL) return E_FAIL;
  return vault->SetProperty(name, WMT_ATTR_DATATYPE(kind), static_cast<const BYTE*>(value), 4);
}

// Reports the mode as 0 without VBR, 1 for quality-based, 2 for two passes without a full peak
// limit and 3 for two passes with one. Mode, passes and isVbr are reset at the start, while
// quality and peakRate are written only when a value is found, so callers initialise those two.
HRESULT WmGetStreamVbrSettings(IWMStreamConfig* config, IWMPropertyVault* vault, bool* isVbr, int* mode, int* passes,
                               DWORD* quality, DWORD* peakRate) {
  bool vbrLocal = false;
  int modeLocal = 0, passesLocal = 1;
  DWORD qualityLocal = 0, peakLocal = 0;
  bool& vbr = isVbr ? *isVbr : vbrLocal;
  int& m = mode ? *mode : modeLocal;
  int& p = passes ? *passes : passesLocal;
  DWORD& q = quality ? *quality : qualityLocal;
  DWORD& peak = peakRate ? *peakRate : peakLocal;
  vbr = false;
  m = 0;
  p = 1;
  if (!config && !vault) return E_FAIL;
  // Set only when the vault is queried here, so that a vault passed in by the caller is not
  // released at the end.
  IWMPropertyVault* own = nullptr;
  if (!vault) {
    const HRESULT hr = config->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&own));
    if (FAILED(hr)) return hr;
    if (!own) return E_FAIL;
    vault = own;
  }
  int32_t enabled = 0;
  HRESULT hr = WmVaultGetDword(vault, u"_VBRENABLED", &enabled);
  if (SUCCEEDED(hr) && enabled != 0) {
    vbr = true;
    int32_t v = 0, buffer = 0;
    if (SUCCEEDED(WmVaultGetDword(vault, u"_RMAX", &v))) peak = DWORD(v);
    WmVaultGetDword(vault, u"_BMAX", &buffer);
    // Mode 3 needs both a peak rate and a buffer: _RMAX 500000 with _BMAX 3000 gives 3, while a
    // zero in either gives 2.
    m = peak != 0 && buffer != 0 ? 3 : 2;
    p = 2;
    // The presence of a quality value, even 0, overrides the two-pass guess made above.
    if (SUCCEEDED(WmVaultGetDword(vault, u"_VBRQUALITY", &v))) {
      q = DWORD(v);
      m = 1;
      p = 1;
    }
    // A quality-based audio stream carries its quality in the low byte of
    // an average byte rate whose bits 8-30 are all set.
    std::vector<uint64_t> storage;
    const WM_MEDIA_TYPE* type = config ? WmReadMediaType(config, &storage, nullptr) : nullptr;
    if (type && type->formattype == WMFORMAT_WaveFormatEx && type->cbFormat >= 20 && type->pbFormat) {
      const BYTE* f = type->pbFormat;
      const uint32_t avg = uint32_t(f[8]) | uint32_t(f[9]) << 8 | uint32_t(f[10]) << 16 | uint32_t(f[11]) << 24;
      // The mask ignores bit 31 and the low byte. An average of 0x7FFFFF62 passes, and its low
      // byte 0x62 gives quality 98; an ordinary rate such as 16000 does not pass.
      if ((avg & 0x7FFFFF00u) == 0x7FFFFF00u) {
        m = 1;
        p = 1;
        q = avg & 0xFF;
      }
    }
    hr = S_OK;
  }
  if (own) own->Release();
  return hr;
}

namespace {

// One entry of the header's codec list, texts terminated.
HRESULT ReadCodecInfo(IWMHeaderInfo3* h, DWORD index, QString* name, QString* description, WMT_CODEC_INFO_TYPE* type) {
  WORD nameLength = 0, descriptionLength = 0, infoLength = 0;
  HRESULT hr = h->GetCodecInfo(index, &nameLength, nullptr, &descriptionLength, nullptr, type, &infoLength, nullptr);
  if (FAILED(hr)) return hr;
  std::vector<char16_t> n, d;
  std::vector<BYTE> info;
  try {
    // The extra element leaves room for the zero forced in below, and it also keeps data()
    // non-null when a reported length is 0. The info bytes are fetched with the texts but not
    // used.
    n.assign(size_t(nameLength) + 1, 0);
    d.assign(size_t(descriptionLength) + 1, 0);
    info.assign(size_t(infoLength) + 1, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  hr = h->GetCodecInfo(index, &nameLength, n.data(), &descriptionLength, d.data(), type, &infoLength, info.data());
  if (FAILED(hr)) return hr;
  n.back() = 0;
  d.back() = 0;
  *name = QString::fromUtf16(n.data());
  *description = QString::fromUtf16(d.data());
  return S_OK;
}

bool IsVideo(const GUID& g) { return g == WMMEDIATYPE_Video; }
bool IsAudio(const GUID& g) { return g == WMMEDIATYPE_Audio; }

// What the profile functions need to know of one stream; bitrate stays 0 unless it was asked for.
struct StreamFacts {
  GUID type{};
  WORD number = 0;
  DWORD bitrate = 0;
};

HRESULT ReadStreamFacts(IWMProfile* profile, DWORD index, StreamFacts* out, bool withBitrate) {
  IWMStreamConfig* config = nullptr;
  HRESULT hr = profile->GetStream(index, &config);
  if (FAILED(hr)) return hr;
  if (!config) return E_FAIL;
  hr = config->GetStreamType(&out->type);
  if (SUCCEEDED(hr)) hr = config->GetStreamNumber(&out->number);
  if (SUCCEEDED(hr) && withBitrate) hr = config->GetBitrate(&out->bitrate);
  // Reached after a failed getter too, so the stream object is released in either case.
  config->Release();
  return hr;
}

}  // namespace

HRESULT WmGetCodecInfoTexts(IWMHeaderInfo* header, IWMHeaderInfo3* header3, QString* videoName,
                            QString* videoDescription, QString* audioName, QString* audioDescription) {
  // Cleared before any check, so a failed call does not leave old texts behind. Each of the four
  // pointers may be null.
  for (QString* t : {videoName, videoDescription, audioName, audioDescription}) {
    if (t) t->clear();
  }
  if (!header && !header3) return E_INVALIDARG;
  IWMHeaderInfo3* own = nullptr;
  if (!header3) {
    const HRESULT hr = header->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(&own));
    if (FAILED(hr)) return hr;
    if (!own) return E_FAIL;
    header3 = own;
  }
  DWORD count = 0;
  HRESULT hr = header3->GetCodecInfoCount(&count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    QString name, description;
    WMT_CODEC_INFO_TYPE type = WMT_CODECINFO_UNKNOWN;
    hr = ReadCodecInfo(header3, i, &name, &description, &type);
    // Leaves by break and not by return, because the interface queried above still has to be
    // released.
    if (FAILED(hr)) break;
    if (type == WMT_CODECINFO_AUDIO) {
      if (audioName) *audioName = name;
      if (audioDescription) *audioDescription = description;
    } else if (type == WMT_CODECINFO_VIDEO) {
      // A video entry described as "professional", in any letter case, gives empty texts, which
      // also replace those of an earlier video entry. When several entries share a type, the last
      // one wins.
      const bool professional = description.toLower() == QLatin1String("professional");
      if (videoName) *videoName = professional ? QString() : name;
      if (videoDescription) *videoDescription = professional ? QString() : description;
    }
  }
  if (own) own->Release();
  return hr;
}

// Works in two passes: the first finds the audio and the video stream with the highest bitrate,
// the second removes the rest. An error in the second pass returns at once, and streams already
// removed stay removed.
HRESULT WmProfileKeepBestStreams(IWMProfile* profile, bool dropOther) {
  if (!profile) return E_INVALIDARG;
  DWORD count = 0;
  HRESULT hr = profile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  WORD bestAudio = 0, bestVideo = 0;
  DWORD audioRate = 0, videoRate = 0;
  for (DWORD i = 0; i < count; ++i) {
    StreamFacts f;
    hr = ReadStreamFacts(profile, i, &f, true);
    if (FAILED(hr)) return hr;
    // With >= a tie goes to the later stream: of two audio streams at 128000 numbered 1 and 3,
    // number 3 is kept. It also lets a stream with bitrate 0 be chosen when there is no better
    // one.
    if (IsAudio(f.type) && f.bitrate >= audioRate) {
      audioRate = f.bitrate;
      bestAudio = f.number;
    } else if (IsVideo(f.type) && f.bitrate >= videoRate) {
      videoRate = f.bitrate;
      bestVideo = f.number;
    }
  }
  // Runs from the last index down, since a removal shifts only the streams behind it and the
  // indexes still to be visited stay valid.
  for (DWORD i = count; i-- > 0;) {
    StreamFacts f;
    hr = ReadStreamFacts(profile, i, &f, false);
    if (FAILED(hr)) return hr;
    const bool remove = IsAudio(f.type) ? f.number != bestAudio : IsVideo(f.type) ? f.number != bestVideo : dropOther;
    if (remove) profile->RemoveStreamByNumber(f.number);
  }
  return S_OK;
}

HRESULT WmProfileGetStreamTypes(IWMProfile* profile, std::vector<GUID>* types, std::vector<WORD>* numbers) {
  if (!profile || !types || !numbers) return E_INVALIDARG;
  types->clear();
  numbers->clear();
  DWORD count = 0;
  HRESULT hr = profile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  try {
    // Both lists get their full size first and are filled by index, so entry i of each describes
    // the same stream. After an error in the loop they keep that size, with zero entries for the
    // streams not reached.
    types->assign(count, GUID{});
    numbers->assign(count, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (DWORD i = 0; i < count; ++i) {
    IWMStreamConfig* config = nullptr;
    hr = profile->GetStream(i, &config);
    if (FAILED(hr) || !config) return FAILED(hr) ? hr : E_FAIL;
    WORD number = 0;
    hr = config->GetStreamNumber(&number);
    std::vector<uint64_t> storage;
    const WM_MEDIA_TYPE* type = SUCCEEDED(hr) ? WmReadMediaType(config, &storage, &hr) : nullptr;
    // The type data lives in storage, not in config, so it can still be read after this release.
    config->Release();
    if (!type) return FAILED(hr) ? hr : E_FAIL;
    (*numbers)[i] = number;
    (*types)[i] = type->majortype;
  }
  return S_OK;
}

HRESULT WmProfileRemoveStreams(IWMProfile* profile, int kind) {
  if (!profile) return E_INVALIDARG;
  DWORD count = 0;
  HRESULT hr = profile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  for (DWORD i = count; i-- > 0;) {
    StreamFacts f;
    hr = ReadStreamFacts(profile, i, &f, false);
    if (FAILED(hr)) return hr;
    // Kind 1 removes audio and 2 removes video. Streams of other types go whatever the kind, so
    // kind 1 leaves only video.
    const bool remove = IsAudio(f.type) ? kind == 1 : IsVideo(f.type) ? kind == 2 : true;
    if (remove) profile->RemoveStreamByNumber(f.number);
  }
  return S_OK;
}

// Switches each stream of the profile on or off in whichever readers are given, one stream per
// call. An error stops the loop, and the streams before it keep their new state.
HRESULT WmSetProfileStreamsSelected(IWMProfile* profile, IWMReaderAdvanced* reader, IWMSyncReader* syncReader,
                                    BOOL compressed, bool select) {
  if (!profile || (!reader && !syncReader)) return E_INVALIDARG;
  DWORD count = 0;
  HRESULT hr = profile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  const int32_t selection = select ? WMT_ON : WMT_OFF;
  for (DWORD i = 0; i < count; ++i) {
    StreamFacts f;
    hr = ReadStreamFacts(profile, i, &f, false);
    if (FAILED(hr)) return hr;
    if (reader) {
      hr = reader->SetStreamsSelected(1, &f.number, &selection);
      if (FAILED(hr)) return hr;
    }
    if (syncReader) {
      hr = syncReader->SetStreamsSelected(1, &f.number, &selection);
      if (FAILED(hr)) return hr;
      syncReader->SetReadStreamSamples(f.number, compressed ? 1 : 0);
    }
  }
  return S_OK;
}

// Picks the audio and the video stream with the highest bitrate, the later one on a tie, and
// writes *out only on success.
HRESULT WmFindMainStreams(IWMProfile* profile, WmMainStreams* out) {
  WmMainStreams found;
  DWORD bestVideo = 0, bestAudio = 0, count = 0;
  HRESULT hr = profile ? profile->GetStreamCount(&count) : E_FAIL;
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    IWMStreamConfig* config = nullptr;
    hr = profile->GetStream(i, &config);
    if (FAILED(hr) || !config) {
      hr = FAILED(hr) ? hr : E_FAIL;
      break;
    }
    WORD number = 0;
    GUID type{};
    DWORD bitrate = 0;
    hr = config->GetStreamNumber(&number);
    if (SUCCEEDED(hr)) hr = config->GetStreamType(&type);
    if (SUCCEEDED(hr)) hr = config->GetBitrate(&bitrate);
    if (SUCCEEDED(hr) && type == WMMEDIATYPE_Audio && bitrate >= bestAudio) {
      bestAudio = bitrate;
      found.audio = number;
    } else if (SUCCEEDED(hr) && type == WMMEDIATYPE_Video && bitrate >= bestVideo) {
      bestVideo = bitrate;
      found.video = number;
      // The default in 100 ns units, about 60 frames per second. It is set again for each better
      // video stream, so the time of an earlier one cannot carry over.
      found.frameTime = 166666;
      // VIDEOINFOHEADER: AvgTimePerFrame, 8 little-endian bytes at offset 40.
      std::vector<uint64_t> storage;
      HRESULT typeHr = S_OK;
      const WM_MEDIA_TYPE* mt = WmReadMediaType(config, &storage, &typeHr);
      // 88 bytes is a whole VIDEOINFOHEADER, so the eight bytes read from offset 40 are inside the
      // block.
      if (mt && mt->formattype == WMFORMAT_VideoInfo && mt->cbFormat >= 88 && mt->pbFormat) {
        uint64_t t = 0;
        for (int b = 0; b < 8; ++b) t |= uint64_t(mt->pbFormat[40 + b]) << (8 * b);
        // A zero or negative time keeps the default; 400000, for example, stands for 25 frames per
        // second.
        if (int64_t(t) > 0) found.frameTime = DWORD(t);
      }
    }
    config->Release();
  }
  // Stream numbers start at 1, so 0 means that none was found. One of the two kinds is enough for
  // success.
  if (SUCCEEDED(hr) && found.video == 0 && found.audio == 0) hr = E_FAIL;
  if (SUCCEEDED(hr) && out) *out = found;
  return hr;
}

}  // namespace orv
