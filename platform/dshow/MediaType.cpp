/*
 * Routes construction from another type and assignment through Set, which frees the old block
 * before CopyMediaType makes a duplicate. The block methods change pbFormat and cbFormat together,
 * so that a null pointer goes with a length of zero. The matching methods only read these fields.
 */
#include "platform/dshow/MediaType.h"

#include <cstring>
#include <vector>

namespace orv {

// Set frees the current block before it copies, so the constructors that delegate here need
// pbFormat to start out null.
CMediaType::CMediaType() { std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE)); }

CMediaType::CMediaType(const GUID& major) : CMediaType() { majortype = major; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& mt) : CMediaType() { Set(mt); }

CMediaType::CMediaType(const CMediaType& other) : CMediaType() { Set(other); }

CMediaType& CMediaType::operator=(const CMediaType& other) {
  if (this != &other) Set(other);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  if (this != &other) Set(other);
  return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
  // Freeing first would destroy the source when it is this same object.
  if (&mt == this) return S_OK;
  FreeMediaType(*this);
  return CopyMediaType(this, &mt);
}

void CMediaType::InitMediaType() {
  // The block must go before the memset, which wipes the only pointer to it.
  FreeMediaType(*this);
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
}

bool CMediaType::operator==(const CMediaType& o) const {
  // Lengths are compared before the bytes, so memcmp stays inside both blocks. Sample size and
  // flags do not count.
  return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype && cbFormat == o.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, o.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(uint32_t size) {
  if (size == 0) {
    // lSampleSize keeps its old value; IsFixedSize looks only at the flag.
    bFixedSizeSamples = 0;
  } else {
    bFixedSizeSamples = 1;
    lSampleSize = size;
  }
}

uint8_t* CMediaType::AllocFormatBuffer(uint32_t length) {
  // The old block goes first, so a failed allocation or a zero length leaves none.
  ResetFormatBuffer();
  if (length == 0) return nullptr;
  auto* p = static_cast<uint8_t*>(CoTaskMemAlloc(length));
  if (!p) return nullptr;
  std::memset(p, 0, length);
  pbFormat = p;
  cbFormat = length;
  return p;
}

bool CMediaType::SetFormat(const uint8_t* format, uint32_t length) {
  if (length == 0) {
    ResetFormatBuffer();
    return true;
  }
  // The source may be this type's own block, which the allocation frees:
  // copy it out first.
  std::vector<uint8_t> copy(format, format + length);
  uint8_t* p = AllocFormatBuffer(length);
  if (!p) return false;
  std::memcpy(p, copy.data(), length);
  return true;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (partial->majortype != GUID_NULL && partial->majortype != majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype) return false;
  // The block is compared only when `partial` names a format type.
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != formattype) return false;
    if (partial->cbFormat != cbFormat) return false;
    if (cbFormat && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return false;
  }
  return true;
}

bool CMediaType::IsPartiallySpecified() const {
  // An open subtype alone does not count as partial.
  return majortype == GUID_NULL || formattype == GUID_NULL;
}

}  // namespace orv
