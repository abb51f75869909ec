#include "image/planes.h"

#include <algorithm>
#include <cstdint>

namespace {

// How one plane of the volume is laid out: source pixel (u, v) lies at
// base + u * u_step + v * v_step in the voxel array.
struct PlaneView {
  std::int64_t sw = 0;
  std::int64_t sh = 0;
  std::int64_t base = 0;
  std::int64_t u_step = 0;
  std::int64_t v_step = 0;
};

// Keeps the plane index inside 0 .. extent - 1 (extent > 0).
std::int64_t ClampPlane(int p, std::int64_t extent) {
  std::int64_t index = std::max<std::int64_t>(p, 0);
  return std::min(index, extent - 1);
}

void Clear(F2DTModel<unsigned char>& Out) {
  std::fill_n(Out.data, static_cast<std::int64_t>(Out.W) * Out.H, static_cast<unsigned char>(0));
}

// Nearest-neighbour sampling from output to source. Coordinates are formed in
// 64 bits and divided with truncation toward zero; pixels that map outside the
// plane stay 0. An extent of 0 along the axis (no plane) or a zoom of 0 leaves
// the whole output 0 and answers false.
bool Extract(const F3DTModel<unsigned char>& In, F2DTModel<unsigned char>& Out, const PlaneView& plane,
             std::int64_t axis_extent, int Wn, int Hn, int X, int Y) {
  Clear(Out);
  const std::int64_t wn = Wn < 0 ? Out.W : Wn;
  const std::int64_t hn = Hn < 0 ? Out.H : Hn;
  if (axis_extent <= 0 || wn == 0 || hn == 0) return false;
  for (std::int64_t j = 0; j < Out.H; ++j) {
    const std::int64_t v = plane.sh * (j - Y) / hn;
    if (v < 0 || v >= plane.sh) continue;
    const unsigned char* row = In.data + plane.base + v * plane.v_step;
    unsigned char* out = Out.data + j * Out.W;
    for (std::int64_t i = 0; i < Out.W; ++i) {
      const std::int64_t u = plane.sw * (i - X) / wn;
      if (u < 0 || u >= plane.sw) continue;
      out[i] = row[u * plane.u_step];
    }
  }
  return true;
}

}  // namespace

bool GetZPlane(const F3DTModel<unsigned char>& In, F2DTModel<unsigned char>& Out, int Z, int Wn, int Hn, int X, int Y) {
  PlaneView plane{.sw = In.W, .sh = In.H, .u_step = 1, .v_step = In.W};
  if (In.Z > 0) plane.base = ClampPlane(Z, In.Z) * In.W * In.H;
  return Extract(In, Out, plane, In.Z, Wn, Hn, X, Y);
}

bool GetYPlane(const F3DTModel<unsigned char>& In, F2DTModel<unsigned char>& Out, int Z, int Wn, int Hn, int X, int Y) {
  PlaneView plane{.sw = In.Z, .sh = In.W, .u_step = In.W * In.H, .v_step = 1};
  if (In.H > 0) plane.base = ClampPlane(Z, In.H) * In.W;
  return Extract(In, Out, plane, In.H, Wn, Hn, X, Y);
}

bool GetXPlane(const F3DTModel<unsigned char>& In, F2DTModel<unsigned char>& Out, int Z, int Wn, int Hn, int X, int Y) {
  PlaneView plane{.sw = In.H, .sh = In.Z, .u_step = In.W, .v_step = In.W * In.H};
  if (In.W > 0) plane.base = ClampPlane(Z, In.W);
  return Extract(In, Out, plane, In.W, Wn, Hn, X, Y);
}

bool ExtractPlane(const F3DTModel<unsigned char>& In, int axis, int index, F2DTModel<unsigned char>& Out) {
  switch (axis) {
    case 0:
      Resize(Out, In.GetW(), In.GetH());
      GetZPlane(In, Out, index, -1, -1, 0, 0);
      return true;
    case 1:
      Resize(Out, In.GetZ(), In.GetW());
      GetYPlane(In, Out, index, -1, -1, 0, 0);
      return true;
    case 2:
      Resize(Out, In.GetH(), In.GetZ());
      GetXPlane(In, Out, index, -1, -1, 0, 0);
      return true;
    default:
      return false;
  }
}
