// Reading 2-D image files (F2DT) of 8-bit pixels: a 12-byte header (type code
// 200, W, H, little-endian signed 32-bit) and the pixels row by row. The
// writer is SaveF2DT (volume_file.h).
//
// The reader refuses what it cannot trust before it allocates: a missing or
// unreadable file, anything but a regular file, a short header, a wrong type
// code, negative extents, or a header that announces more pixels than the file
// holds. Bytes after the last pixel are ignored.
#pragma once

#include <string>

#include "image/containers.h"

// Reads image `fn` into `R`; on failure `reason` says why. `R` is untouched
// unless the header is accepted.
bool LoadF2DT(const std::string& fn, F2DTModel<unsigned char>& R, std::string& reason);
