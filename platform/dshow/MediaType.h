#pragma once
// CMediaType: an AM_MEDIA_TYPE that owns its format block, with value
// semantics (copies duplicate the block; destruction frees it).

#include "platform/dshow/DShowTypes.h"

namespace orv {

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID& major);
  // A copy of mt (a failed block allocation leaves the type without a block).
  explicit CMediaType(const AM_MEDIA_TYPE& mt);
  CMediaType(const CMediaType& other);
  CMediaType& operator=(const CMediaType& other);
  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  ~CMediaType();

  // Same major type, subtype, format type and format bytes.
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  // Back to an empty type (zeroed, no block).
  void InitMediaType();
  // Copies from mt; E_OUTOFMEMORY when the block cannot be allocated.
  HRESULT Set(const AM_MEDIA_TYPE& mt);

  const GUID* Type() const { return &majortype; }
  void SetSubtype(const GUID* g) { subtype = *g; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* g) { formattype = *g; }
  bool IsFixedSize() const { return bFixedSizeSamples != 0; }
  void SetSampleSize(uint32_t size);  // 0: variable size
  void SetTemporalCompression(bool on) { bTemporalCompression = on ? 1 : 0; }

  uint8_t* Format() const { return pbFormat; }
  // A zero-filled block of `length` bytes replacing the old one; null when out of memory.
  uint8_t* AllocFormatBuffer(uint32_t length);
  // Replaces the block by a copy of `length` bytes at `format`.
  bool SetFormat(const uint8_t* format, uint32_t length);
  void ResetFormatBuffer();

  // Every field that is set in `partial` (not GUID_NULL) equals ours.
  bool MatchesPartial(const CMediaType* partial) const;
  // Major type or format type left open.
  bool IsPartiallySpecified() const;
};

}  // namespace orv
