// Plane extraction: copies one axis-aligned plane of an 8-bit volume into an
// 8-bit image that the caller has already sized, with an optional zoom
// (Wn, Hn output pixels for the whole plane; negative = the output's own size)
// and offset (X, Y = output column and row of the plane's origin); and the
// whole plane along an axis by number, sized for it, as the preview and the
// tools take it.
#pragma once

#include "image/containers.h"

// Plane z = Z: source pixel (u, v) is voxel (x = u, y = v, z = Z); W x H.
bool GetZPlane(const F3DTModel<unsigned char>& In, F2DTModel<unsigned char>& Out, int Z, int Wn, int Hn, int X, int Y);
// Plane y = Z: source pixel (u, v) is voxel (x = v, y = Z, z = u); depth x W.
bool GetYPlane(const F3DTModel<unsigned char>& In, F2DTModel<unsigned char>& Out, int Z, int Wn, int Hn, int X, int Y);
// Plane x = Z: source pixel (u, v) is voxel (x = Z, y = u, z = v); H x depth.
bool GetXPlane(const F3DTModel<unsigned char>& In, F2DTModel<unsigned char>& Out, int Z, int Wn, int Hn, int X, int Y);

// The plane `index` along `axis` (0: z, W x H; 1: y, depth x W; 2: x,
// H x depth), `Out` sized for it; an index beyond either end takes the plane
// at that end. False for any other axis, `Out` untouched.
bool ExtractPlane(const F3DTModel<unsigned char>& In, int axis, int index, F2DTModel<unsigned char>& Out);
