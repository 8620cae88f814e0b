#pragma once
// ASF layer, object side: header information. The attributes a file
// answers, the changes a writer or the metadata editor makes to a header
// (attributes, markers, scripts, codec list), and the reading side every
// object that answers IWMHeaderInfo shares.

#include "platform/asf/WmInternal.h"

namespace orv::wm {

// The texts of the content description: attributes by name, kept in an
// object of their own.
struct ContentText {
  const char16_t* name;
  std::u16string asf::Header::*text;
};
inline constexpr ContentText kContentTexts[] = {{u"Title", &asf::Header::title},
                                                {u"Author", &asf::Header::author},
                                                {u"Copyright", &asf::Header::copyright},
                                                {u"Description", &asf::Header::description},
                                                {u"Rating", &asf::Header::rating}};

// The attributes the SDK reports: what the file stores, and what it
// synthesises from the header objects (duration without preroll,
// protection, seekability, texts of the content description).
std::vector<Attribute> AllAttributes(const asf::File& f);

// ---- changes to a header
HRESULT EditSetAttribute(asf::Header& h, WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                         WORD length);
HRESULT EditAddMarker(asf::Header& h, const char16_t* name, QWORD time);
HRESULT EditAddScript(asf::Header& h, const char16_t* type, const char16_t* command, QWORD time);
HRESULT EditAddCodecInfo(asf::Header& h, const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type,
                         WORD infoLength, const BYTE* info);

// ---- reading and changing, as IWMHeaderInfo3 answers it
// The header information of a reader or a writer: attribute reads by
// index and by name, markers, scripts, the codec list, and the changes
// the object accepts. Each object says which header it reads and which
// one (if any) takes changes now.
class HeaderInfo : public IWMHeaderInfo3 {
 public:
  HRESULT GetAttributeCount(WORD stream, WORD* count) override;
  HRESULT GetAttributeByIndex(WORD index, WORD* stream, char16_t* name, WORD* nameLength, WMT_ATTR_DATATYPE* type,
                              BYTE* value, WORD* length) override;
  HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override;
  HRESULT GetMarkerCount(WORD* count) override;
  HRESULT GetMarker(WORD index, char16_t* name, WORD* nameLength, QWORD* time) override;
  HRESULT GetScriptCount(WORD* count) override;
  HRESULT GetScript(WORD index, char16_t* type, WORD* typeLength, char16_t* command, WORD* commandLength,
                    QWORD* time) override;
  HRESULT SetAttribute(WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                       WORD length) override;
  HRESULT AddMarker(const char16_t* name, QWORD time) override;
  HRESULT AddScript(const char16_t* type, const char16_t* command, QWORD time) override;
  HRESULT GetCodecInfoCount(DWORD* count) override;
  HRESULT GetCodecInfo(DWORD index, WORD* nameLength, char16_t* name, WORD* descriptionLength,
                       char16_t* description, WMT_CODEC_INFO_TYPE* type, WORD* infoLength, BYTE* info) override;
  HRESULT GetAttributeCountEx(WORD stream, WORD* count) override;
  HRESULT GetAttributeByIndexEx(WORD stream, WORD index, char16_t* name, WORD* nameLength, WMT_ATTR_DATATYPE* type,
                                WORD* language, BYTE* value, DWORD* length) override;
  HRESULT AddCodecInfo(const char16_t* name, const char16_t* description, WMT_CODEC_INFO_TYPE type, WORD infoLength,
                       const BYTE* info) override;

 protected:
  // The attributes answered.
  virtual const std::vector<Attribute>& Attributes() const = 0;
  // The header whose markers, scripts and codecs are answered; null when
  // there is none (NS_E_INVALID_REQUEST).
  virtual const asf::Header* ReadHeader() const = 0;
  // The header changes go to; null while changes are refused
  // (NS_E_INVALID_REQUEST).
  virtual asf::Header* ChangedHeader() = 0;
  // Called after an attribute was set.
  virtual void AttributeSet() {}
  // Whether stream 0xFFFF stands for every stream in GetAttributeByIndex
  // and GetAttributeCountEx (GetAttributeByIndexEx always takes it so).
  virtual bool WildcardStream() const = 0;
};

}  // namespace orv::wm
