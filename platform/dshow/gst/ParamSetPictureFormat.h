#pragma once
// The picture format that the sequence parameter set of an H.264 or H.265
// stream states, read from the stream's private bytes.

#include <cstdint>
#include <vector>

namespace orv {

// The chroma format (chroma_format_idc: 0 monochrome, 1 4:2:0, 2 4:2:2,
// 3 4:4:4) and luma sample depth in bits, from the private bytes: a
// configuration record (avcC, hvcC) or parameter sets in start-code form.
// False when the bytes hold no readable sequence parameter set.
bool ParamSetPictureFormat(const std::vector<uint8_t>& privateBytes, bool h264, int* chroma, int* depth);

}  // namespace orv
