#pragma once
// Pictures handed out by the player: a packed device-independent bitmap (a
// BITMAPINFOHEADER, then the colour table or bit masks when there are any,
// then the pixels) in a buffer aligned to 64 bytes, which the owner gives back
// through FreeImage.
#include <QImage>

#include <cstddef>
#include <cstdint>

#include "platform/WinFormats.h"

namespace orv {

// The largest buffer handed out: 2^31 - 65 bytes, so that the aligned
// allocation still fits a signed 32-bit size.
inline constexpr int64_t kMaxImageRequest = 2147483583;

// A buffer of `length` bytes whose address is the first 64-byte boundary
// strictly after the start of the allocation; the byte before it holds that
// distance, so the buffer is freed from its address alone. Null for a length
// of 0 or above kMaxImageRequest, or when memory runs out.
uint8_t* AlignedAlloc(int64_t length);
void AlignedFree(uint8_t* buffer);
// Frees a picture and clears the pointer; a null pointer or reference is left alone.
void FreeImage(uint8_t** image);

// Bytes of the colour table (or the three bit masks) after the header.
int64_t DibColorTableBytes(const BITMAPINFOHEADER& h);
// Bytes of the pixels: biSizeImage, or, when that is 0 (allowed for
// uncompressed pictures), rows of 4-byte aligned width times the height.
// -1 when the header describes no picture that can be measured.
int64_t DibPixelBytes(const BITMAPINFOHEADER& h);
// The whole packed length, -1 when unmeasurable or above kMaxImageRequest.
int64_t PackedDibLength(const BITMAPINFOHEADER& h);

// Copies a packed bitmap of which `available` bytes are readable into a new
// aligned buffer; fails when the header is unreadable, its length cannot be
// measured or is larger than what is there.
bool CopyPackedDib(const uint8_t* dib, size_t available, uint8_t** image, int32_t* size);
// A frame as a 32-bit bottom-up packed bitmap in a new aligned buffer.
bool PackDibFromImage(const QImage& frame, uint8_t** image, int32_t* size);

}  // namespace orv
