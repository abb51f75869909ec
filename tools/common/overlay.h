// A picture of one plane of a segmented scan: the scan in grey, each class
// in a colour of its own laid over it (half and half), voxels left out of
// the classes (a mask, an ignore value) in grey alone, and below it a legend
// with each class's colour and range. Pixels are not square when the
// spacing is not: the plane is stretched along its coarser direction so that
// distances look as they are, and enlarged until its longer side has at
// least 512 pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A plane as the preview takes it (columns x rows, row by row).
struct OverlayPlane {
  std::int64_t columns = 0, rows = 0;
  std::vector<double> values;         // the scan's values
  std::vector<unsigned char> labels;  // 0: left out when `first_label` is 1; else the class label
  int first_label = 0;                // label of the first class
  double column_spacing = 1.0, row_spacing = 1.0;
  double grey_low = 0.0, grey_high = 1.0;  // values drawn black and white
};

struct OverlayPicture {
  std::int64_t width = 0, height = 0;
  std::vector<unsigned char> rgb;  // row by row
  // Where the plane lies in the picture: picture pixel (x, y) of the plane
  // shows plane pixel (x * columns / plane_width, y * rows / plane_height).
  std::int64_t plane_width = 0, plane_height = 0;
};

// The colour of class k (0 for the first class), in a fixed order of
// distinct colours, repeated after the sixteenth.
std::array<unsigned char, 3> ClassColour(int k);

// The grey of `value`, and the colour of a class laid over a grey.
unsigned char GreyOf(double value, double low, double high);
std::array<unsigned char, 3> Overlaid(unsigned char grey, const std::array<unsigned char, 3>& colour);

// `legend` holds one line per class, in class order ("1  -1000 to -201 HU").
// False, with the reason, for a plane whose stretch (a spacing far finer
// along one direction than along the other) makes a picture wider or higher
// than PNG allows.
bool DrawOverlay(const OverlayPlane& plane, const std::vector<std::string>& legend, OverlayPicture& picture,
                 std::string& reason);

// Writes the picture as an RGB PNG, whole or not at all; false with the reason.
bool WriteOverlay(const std::string& path, const OverlayPicture& picture, std::string& reason);
