// Class mapping: n thresholds split the grey scale into n + 1 classes, and
// every pixel or voxel is replaced by the grey level that stands for its
// class. Mode 1 draws a class with its mean grey level, mode 2 with its most
// frequent one, any other mode with levels spread from 0 to 255.
#pragma once

#include <array>
#include <cstdint>

#include "image/containers.h"

// The grey level written for each source grey level.
using LevelLookup = std::array<unsigned char, 256>;

// Maps `I` into `R` (resized like `I`) under the thresholds `s` (a copy,
// sorted here). False, with `R` untouched, when `s` has no entry.
bool Thr(const F2DTModel<unsigned char>& I, F2DTModel<unsigned char>& R, FDTModel<unsigned char> s, int type);
bool Thr(const F3DTModel<unsigned char>& I, F3DTModel<unsigned char>& R, FDTModel<unsigned char> s, int type);

// The lookup of mode `type` for the thresholds `s` (sorted here) and the
// histogram of the source (read by modes 1 and 2 only). `s` must not be empty.
LevelLookup MakeLevelLookup(FDTModel<unsigned char> s, int type, const std::int64_t* histogram);

// Writes lookup[source[i]] into target[i] for i < count; target may be source.
void ApplyLevelLookup(const LevelLookup& lookup, const unsigned char* source, unsigned char* target,
                      std::int64_t count);
