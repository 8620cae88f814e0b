// ASF layer, object side: header information, read and changed.

#include "platform/asf/WmHeaderInfo.h"

#include <iterator>

#include "platform/asf/WmStreamConfig.h"

namespace orv::wm {

// Builds the list in layers: values computed from the header, then content texts, then stored
// attributes over both, and last the VBR pair, which needs to know what the file stored. The order
// decides which value wins.
std::vector<Attribute> AllAttributes(const asf::File& f) {
  const asf::Header& h = f.header;
  std::vector<Attribute> out;
  const auto add = [&out](const char16_t* name, uint32_t type, std::vector<uint8_t> value) {
    Attribute a;
    a.name = name;
    a.type = type;
    a.value = std::move(value);
    out.push_back(std::move(a));
  };
  const auto qword = [](uint64_t v) { return NumberBytes(v, 8); };
  const auto dword = [](uint32_t v) { return NumberBytes(v, 4); };
  // Preroll is in milliseconds, the duration in 100 ns units. With a preroll of 3000 and a play
  // duration of 130000000, 30000000 is taken off and 100000000 (10 s) is reported. A duration
  // shorter than the preroll gives 0 instead of wrapping around.
  const uint64_t prerollUnits = h.preroll * 10000;
  add(u"Duration", asf::kAttrQword, qword(h.playDuration > prerollUnits ? h.playDuration - prerollUnits : 0));
  add(u"Bitrate", asf::kAttrDword, dword(h.maxBitrate));
  add(u"Seekable", asf::kAttrBool, dword((h.flags & 2) ? 1 : 0));
  add(u"Stridable", asf::kAttrBool, dword(0));
  add(u"Broadcast", asf::kAttrBool, dword((h.flags & 1) ? 1 : 0));
  bool encrypted = h.protectedContent;
  bool audio = false, video = false;
  for (const StreamInfo& s : h.streams) {
    encrypted = encrypted || s.encrypted;
    audio = audio || s.type == asf::kAudioMedia;
    video = video || s.type == asf::kVideoMedia;
  }
  add(u"Is_Protected", asf::kAttrBool, dword(encrypted ? 1 : 0));
  add(u"HasAudio", asf::kAttrBool, dword(audio ? 1 : 0));
  add(u"HasVideo", asf::kAttrBool, dword(video ? 1 : 0));
  add(u"FileSize", asf::kAttrQword, qword(h.fileSize));
  if (h.hasContentDescription) {
    for (const ContentText& c : kContentTexts) add(c.name, asf::kAttrString, asf::Utf16ToLe(h.*c.text));
  }
  // Stored attributes replace synthesised ones of the same name and stream
  // (except Duration, which always follows the file properties).
  for (const Attribute& a : h.attributes) {
    // The search also covers stored attributes already added, so of two with the same name and
    // stream the later one wins, at the place of the earlier.
    auto same = std::find_if(out.begin(), out.end(),
                             [&a](const Attribute& b) { return b.name == a.name && b.stream == a.stream; });
    if (same != out.end()) {
      if (a.name == u"Duration" && a.stream == 0) continue;
      *same = a;
    } else {
      out.push_back(a);
    }
  }
  // IsVBR and VBR Peak follow the streams: VBR when any stream is, and the
  // peak as the sum of the VBR streams' peaks and the other streams' rates.
  bool anyVbr = false;
  // Summed in 64 bits and capped at the 32-bit maximum when reported. A VBR stream with a peak of
  // 1500000 beside a constant one of 128000 gives 1628000; a VBR stream without a known peak
  // counts with its plain bit rate.
  uint64_t peak = 0;
  for (const StreamInfo& s : h.streams) {
    const VbrSettings v = StreamVbr(s);
    anyVbr = anyVbr || v.vbr;
    peak += v.vbr && v.peakRate ? v.peakRate : StreamBitrate(s);
  }
  // Values a file stores itself are kept.
  const auto stored = [&out](const char16_t* name) {
    // Looks only at file-level attributes (stream 0); a value stored for a single stream does not
    // stand in for the file's own.
    return std::any_of(out.begin(), out.end(), [name](const Attribute& a) { return a.stream == 0 && a.name == name; });
  };
  if (!stored(u"IsVBR")) add(u"IsVBR", asf::kAttrBool, dword(anyVbr ? 1 : 0));
  if (anyVbr && !stored(u"VBR Peak")) add(u"VBR Peak", asf::kAttrDword, dword(uint32_t(std::min<uint64_t>(peak, UINT32_MAX))));
  return out;
}

namespace {

// Attributes the layer computes from the file: a header never stores them.
bool IsComputedAttribute(const std::u16string& name) {
  // EditSetAttribute refuses these names for file and stream alike. A new value computed in
  // AllAttributes belongs here too if callers must not set it. The comparison is case-sensitive.
  static const char16_t* const kNames[] = {u"Duration",  u"Bitrate",  u"Seekable",     u"Stridable", u"Broadcast",
                                           u"Is_Protected", u"HasAudio", u"HasVideo", u"FileSize",  u"IsVBR",
                                           u"VBR Peak",  u"HasImage", u"HasScript",    u"CanSkip",   u"NumberOfFrames",
                                           u"Is_Trusted", u"HasArbitraryDataStream", u"HasFileTransferStream"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&name](const char16_t* n) { return name == n; });
}

}  // namespace

// Checks and builds the whole attribute before touching the header, so a refused call leaves the
// header as it was. An attribute of the same name and stream is replaced, otherwise one is added.
HRESULT EditSetAttribute(asf::Header& h, WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                         WORD length) {
  if (!name || (!value && length)) return E_POINTER;
  const std::u16string n(name);
  // Stream 0 means the file as a whole and 1 to 127 a stream that must exist in the header; the
  // wildcard 0xFFFF of the reading side is therefore refused here.
  if (n.empty() || stream > 127 || IsComputedAttribute(n)) return E_INVALIDARG;
  if (stream != 0 && !h.FindStream(stream)) return E_INVALIDARG;
  Attribute a;
  a.name = n;
  a.stream = stream;
  a.type = type;
  switch (type) {
    case WMT_TYPE_STRING:
      // Goes through the layer's own text conversion in both directions, so the stored bytes have
      // the form that AllAttributes gives the content texts.
      a.value = asf::Utf16ToLe(asf::Utf16FromLe(value, length));
      break;
    case WMT_TYPE_BINARY:
      a.value.assign(value, value + length);
      break;
    case WMT_TYPE_BOOL:
      if (length != 4) return E_INVALIDARG;
      // Any nonzero byte counts as true and is stored as a plain 1: 00 01 00 00 becomes 01 00 00
      // 00.
      a.value = {uint8_t((value[0] | value[1] | value[2] | value[3]) != 0), 0, 0, 0};
      break;
    case WMT_TYPE_DWORD:
    case WMT_TYPE_QWORD:
    case WMT_TYPE_WORD:
    case WMT_TYPE_GUID: {
      // Fixed-size types take exactly their own size: 4 bytes for a DWORD, 8 for a QWORD, 2 for a
      // WORD and 16 for a GUID.
      const WORD need = type == WMT_TYPE_DWORD ? 4 : type == WMT_TYPE_QWORD ? 8 : type == WMT_TYPE_WORD ? 2 : 16;
      if (length != need) return E_INVALIDARG;
      a.value.assign(value, value + length);
      break;
    }
    default:
      return E_INVALIDARG;
  }
  // The five texts of the content description live in their own object.
  if (stream == 0 && type == WMT_TYPE_STRING) {
    // Only a string set for the whole file goes to the content description. The same name with
    // another type, or on a stream, falls through to the general list below.
    for (const ContentText& c : kContentTexts) {
      if (n != c.name) continue;
      h.*c.text = asf::Utf16FromLe(value, length);
      h.hasContentDescription = true;
      return S_OK;
    }
  }
  for (Attribute& b : h.attributes) {
    if (b.name == a.name && b.stream == a.stream) {
      // Replaces the entry as a whole, type and language included, while it keeps its place in the
      // list, so attribute indexes do not shift.
      b = std::move(a);
      return S_OK;
    }
  }
  h.attributes.push_back(std::move(a));
  return S_OK;
}

// Takes the time as a caller sees it, without preroll, and stores it with preroll;
// HeaderInfo::GetMarker takes it off again.
HRESULT EditAddMarker(asf::Header& h, const char16_t* name, QWORD time) {
  if (!name) return E_POINTER;
  asf::Marker m;
  m.description = name;
  // With a preroll of 3000 ms, a marker at 50000000 (5 s) is stored as 80000000, with a send time
  // of 5000 ms. The send time leaves the preroll out and is capped at 32 bits.
  m.presentationTime = time + h.preroll * 10000;
  m.sendTime = uint32_t(std::min<QWORD>(time / 10000, UINT32_MAX));
  // Inserts behind markers of the same time, so equal ones stay in the order they were added. The
  // search relies on the list being sorted by presentation time.
  auto at = std::upper_bound(h.markers.begin(), h.markers.end(), m.presentationTime,
                             [](uint64_t t, const asf::Marker& x) { return t < x.presentationTime; });
  h.markers.insert(at, std::move(m));
  return S_OK;
}

HRESULT EditAddScript(asf::Header& h, const char16_t* type, const char16_t* command, QWORD time) {
  if (!type || !command) return E_POINTER;
  // Scripts are kept in whole milliseconds, so the rest is lost: 25009999 with a preroll of 3000
  // is stored as 5500 and read back as 25000000. A time that does not fit 32 bits is refused,
  // where a marker's send time is capped.
  const QWORD ms = time / 10000 + h.preroll;
  if (ms > UINT32_MAX) return E_INVALIDARG;
  // Each type name is kept once and commands refer to it by index, so a known type is reused.
  auto t = std::find(h.scriptTypes.begin(), h.scriptTypes.end(), std::u16string(type));
  if (t == h.scriptTypes.end()) {
    // Keeps the index of a new type within the 16 bits of typeIndex.
    if (h.scriptTypes.size() >= 0xFFFF) return E_INVALIDARG;
    h.scriptTypes.push_back(type);
    // Adding to the vector may move its contents, so the iterator is taken anew before the index
    // is computed from it.
    t = h.scriptTypes.end() - 1;
  }
  if (h.scripts.size() >= 0xFFFF) return E_INVALIDARG;
  asf::ScriptCommand c;
  c.timeMs = uint32_t(ms);
  c.typeIndex = uint16_t(t - h.scriptTypes.begin());
  c.name = command;
  // As with markers, commands of the same time keep the order in which they were added, and the
  // list must already be sorted.
  auto at = std::upper_bound(h.scripts.begin(), h.scripts.end(), c.timeMs,
                             [](uint32_t v, const asf::ScriptCommand& x) { return v < x.timeMs; });
  h.scripts.insert(at, std::move(c));
  return S_OK;
}

// Always appends, without looking for an equal entry, so adding the same codec twice lists it
// twice.
HRESULT EditAddCodecInfo(asf::Header& h, const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type,
                         WORD infoLength, const BYTE* info) {
  if (!name || !description || (!info && infoLength)) return E_POINTER;
  asf::CodecEntry e;
  // The header's own codes: 1 for video, 2 for audio, 0xFFFF for anything else. GetCodecInfo maps
  // them back, so both places must change together.
  e.type = type == WMT_CODECINFO_VIDEO ? 1 : type == WMT_CODECINFO_AUDIO ? 2 : 0xFFFF;
  e.name = name;
  e.description = description;
  e.info.assign(info, info + infoLength);
  h.codecs.push_back(std::move(e));
  return S_OK;
}

namespace {

// The attributes of `stream`; with `everyStream`, stream 0xFFFF stands for
// all of them.
WORD CountAttributes(const std::vector<Attribute>& list, WORD stream, bool everyStream) {
  // Counted in size_t and narrowed by CountOf only at the end, since the list may hold more
  // entries than a WORD can count.
  size_t n = 0;
  for (const Attribute& a : list) n += (a.stream == stream || (everyStream && stream == 0xFFFF));
  return CountOf(n);
}

// The index counts only the attributes that match the stream: for streams 0, 1, 0, 1 in the list,
// index 1 of stream 1 is the fourth entry. The result points into the list and is good only as
// long as the list is unchanged. Null when the index is past the last match.
const Attribute* NthAttribute(const std::vector<Attribute>& list, WORD stream, WORD index, bool everyStream) {
  WORD seen = 0;
  for (const Attribute& a : list) {
    if (a.stream != stream && !(everyStream && stream == 0xFFFF)) continue;
    if (seen++ == index) return &a;
  }
  return nullptr;
}

// Hands an attribute to a caller: its name, language (when asked), type
// and value.
template <typename T>
HRESULT GiveAttribute(const Attribute* a, char16_t* name, WORD* nameLength, WMT_ATTR_DATATYPE* type, WORD* language,
                      BYTE* value, T* length) {
  // Null is what NthAttribute returns for an index out of range, so the callers pass its result on
  // unchecked. The length type is a template parameter because the Ex call takes a DWORD where the
  // older one takes a WORD.
  if (!a) return E_INVALIDARG;
  const HRESULT hr = CopyText(a->name, name, nameLength);
  // A failed name copy ends the call before language, type and value are handed out.
  if (FAILED(hr)) return hr;
  if (language) *language = a->language;
  return GiveTyped(WMT_ATTR_DATATYPE(a->type), a->value, type, value, length);
}

}  // namespace

// Never treats 0xFFFF as a wildcard, whatever WildcardStream says; GetAttributeCountEx does so
// where the object allows it.
HRESULT HeaderInfo::GetAttributeCount(WORD stream, WORD* count) {
  if (!count) return E_POINTER;
  *count = CountAttributes(Attributes(), stream, false);
  return S_OK;
}

HRESULT HeaderInfo::GetAttributeCountEx(WORD stream, WORD* count) {
  if (!count) return E_POINTER;
  *count = CountAttributes(Attributes(), stream, WildcardStream());
  return S_OK;
}

HRESULT HeaderInfo::GetAttributeByIndex(WORD index, WORD* stream, char16_t* name, WORD* nameLength,
                                        WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) {
  if (!stream || !type) return E_POINTER;
  const Attribute* a = NthAttribute(Attributes(), *stream, index, WildcardStream());
  return GiveAttribute(a, name, nameLength, type, nullptr, value, length);
}

HRESULT HeaderInfo::GetAttributeByIndexEx(WORD stream, WORD index, char16_t* name, WORD* nameLength,
                                          WMT_ATTR_DATATYPE* type, WORD* language, BYTE* value, DWORD* length) {
  if (!type) return E_POINTER;
  const Attribute* a = NthAttribute(Attributes(), stream, index, true);
  return GiveAttribute(a, name, nameLength, type, language, value, length);
}

HRESULT HeaderInfo::GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                       WORD* length) {
  if (!stream || !name || !type) return E_POINTER;
  // Takes the stream literally, with no wildcard, and answers the first match. A missing name is
  // ASF_E_NOTFOUND, while an index out of range in the calls above is E_INVALIDARG.
  for (const Attribute& a : Attributes()) {
    if (a.stream == *stream && a.name == name) return GiveTyped(WMT_ATTR_DATATYPE(a.type), a.value, type, value, length);
  }
  return ASF_E_NOTFOUND;
}

HRESULT HeaderInfo::GetMarkerCount(WORD* count) {
  if (!count) return E_POINTER;
  const asf::Header* h = ReadHeader();
  if (!h) return NS_E_INVALID_REQUEST;
  *count = CountOf(h->markers.size());
  return S_OK;
}

// Markers and scripts with their times in 100 ns, preroll removed.
HRESULT HeaderInfo::GetMarker(WORD index, char16_t* name, WORD* nameLength, QWORD* time) {
  if (!time) return E_POINTER;
  const asf::Header* h = ReadHeader();
  if (!h) return NS_E_INVALID_REQUEST;
  if (index >= h->markers.size()) return E_INVALIDARG;
  const asf::Marker& m = h->markers[index];
  // Undoes the shift made by EditAddMarker; a marker that lies within the preroll is reported at
  // 0.
  const uint64_t preroll = h->preroll * 10000;
  *time = m.presentationTime > preroll ? m.presentationTime - preroll : 0;
  return CopyText(m.description, name, nameLength);
}

HRESULT HeaderInfo::GetScriptCount(WORD* count) {
  if (!count) return E_POINTER;
  const asf::Header* h = ReadHeader();
  if (!h) return NS_E_INVALID_REQUEST;
  *count = CountOf(h->scripts.size());
  return S_OK;
}

HRESULT HeaderInfo::GetScript(WORD index, char16_t* type, WORD* typeLength, char16_t* command, WORD* commandLength,
                              QWORD* time) {
  if (!time) return E_POINTER;
  const asf::Header* h = ReadHeader();
  if (!h) return NS_E_INVALID_REQUEST;
  if (index >= h->scripts.size()) return E_INVALIDARG;
  const asf::ScriptCommand& s = h->scripts[index];
  // Here the preroll is taken off in milliseconds and the result then scaled to 100 ns: 5500 with
  // a preroll of 3000 gives 25000000. Earlier commands are reported at 0.
  const uint64_t t = uint64_t(s.timeMs);
  *time = (t > h->preroll ? t - h->preroll : 0) * 10000;
  const HRESULT hr = CopyText(h->scriptTypes[s.typeIndex], type, typeLength);
  if (FAILED(hr)) return hr;
  return CopyText(s.name, command, commandLength);
}

HRESULT HeaderInfo::GetCodecInfoCount(DWORD* count) {
  if (!count) return E_POINTER;
  const asf::Header* h = ReadHeader();
  if (!h) return NS_E_INVALID_REQUEST;
  *count = DWORD(h->codecs.size());
  return S_OK;
}

HRESULT HeaderInfo::GetCodecInfo(DWORD index, WORD* nameLength, char16_t* name, WORD* descriptionLength,
                                 char16_t* description, WMT_CODEC_INFO_TYPE* type, WORD* infoLength, BYTE* info) {
  if (!type) return E_POINTER;
  const asf::Header* h = ReadHeader();
  if (!h) return NS_E_INVALID_REQUEST;
  if (index >= h->codecs.size()) return E_INVALIDARG;
  const asf::CodecEntry& c = h->codecs[index];
  *type = c.type == 1 ? WMT_CODECINFO_VIDEO : c.type == 2 ? WMT_CODECINFO_AUDIO : WMT_CODECINFO_UNKNOWN;
  // Name, description and data are copied in turn and the first failure stops the rest; the type
  // has been written by then.
  HRESULT hr = CopyText(c.name, name, nameLength);
  if (SUCCEEDED(hr)) hr = CopyText(c.description, description, descriptionLength);
  if (SUCCEEDED(hr)) hr = CopyBytes(c.info, info, infoLength);
  return hr;
}

HRESULT HeaderInfo::SetAttribute(WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                                 WORD length) {
  // Asked first, so an object that refuses changes answers NS_E_INVALID_REQUEST even when the
  // arguments are bad as well.
  asf::Header* h = ChangedHeader();
  if (!h) return NS_E_INVALID_REQUEST;
  const HRESULT hr = EditSetAttribute(*h, stream, name, type, value, length);
  // Lets the object react to the changed header, for instance where it keeps its own attribute
  // list; a refused change does not trigger it.
  if (SUCCEEDED(hr)) AttributeSet();
  return hr;
}

HRESULT HeaderInfo::AddMarker(const char16_t* name, QWORD time) {
  // Markers, scripts and codec entries are not part of the attribute list, so these three calls do
  // not go through AttributeSet.
  asf::Header* h = ChangedHeader();
  return h ? EditAddMarker(*h, name, time) : NS_E_INVALID_REQUEST;
}

HRESULT HeaderInfo::AddScript(const char16_t* type, const char16_t* command, QWORD time) {
  asf::Header* h = ChangedHeader();
  return h ? EditAddScript(*h, type, command, time) : NS_E_INVALID_REQUEST;
}

HRESULT HeaderInfo::AddCodecInfo(const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type,
                                 WORD infoLength, const BYTE* info) {
  asf::Header* h = ChangedHeader();
  return h ? EditAddCodecInfo(*h, name, description, type, infoLength, info) : NS_E_INVALID_REQUEST;
}

}  // namespace orv::wm
