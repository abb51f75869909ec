// volseg-run's allocation failures once OUT is on disk: they name the file
// that could not be written, never "nothing was written"; and a run in pieces
// that holds nothing it does not need. This executable's allocator refuses
// single allocations above 2 MiB.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "run/field_run.h"
#include "run/run_failure.h"
#include "support/nifti_header.h"
#include "support/refused_allocations.h"
#include "support/temp_dir.h"
#include "support/worker_run.h"

// A 700 x 700 plane: its 16-bit scan fits below the cap, the plane's values
// as doubles (3.9 MB) do not.
TEST(ToolAllocationFailure, OverlayBeyondMemoryIsNamedAndOutIsKept) {
  if (!kCappedAllocations) GTEST_SKIP() << "needs the sanitizer's cap on single allocations";
  constexpr int W = 700, H = 700;
  TempDir dir;
  NiftiHeaderFields fields;
  fields.W = W;
  fields.H = H;
  fields.datatype = 512;
  fields.bitpix = 16;
  std::string bytes = NiftiHeaderBytes(fields);
  for (int i = 0; i < W * H; ++i) {
    const std::uint16_t value = (i % W) < W / 2 ? 100 : 900;
    bytes.append(reinterpret_cast<const char*>(&value), 2);
  }
  WriteTextFile(dir / "scan.nii", bytes);
  RunOptions options;
  options.in = dir / "scan.nii";
  options.out = dir / "labels.nii";
  options.classes = 2;
  options.classes_given = true;
  options.overlay = dir / "plane.png";
  options.progress = ProgressMode::Quiet;
  FieldRun run = PlanFieldRun(options);
  ASSERT_FALSE(run.worker) << "thresholded at its own depth";
  ::testing::internal::CaptureStdout();
  try {
    RunInProcess(run, options);
    ADD_FAILURE() << "the run ended without a failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.exit_code, kExitOutputNotWritten);
    EXPECT_EQ(std::string(failure.what()), options.overlay + ": cannot be written: not enough memory");
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::filesystem::file_size(options.out), 352u + W * H) << "OUT whole";
  EXPECT_FALSE(std::filesystem::exists(options.overlay));
}

// Read in pieces, a run holds no plane of IN that no output needs (only
// --overlay, or the worker's --preview, takes one): a scan whose one plane is
// above the cap segments, at its own depth and on the worker's path, with
// --stats too.
TEST(ToolAllocationFailure, InPiecesNoPlaneIsHeldThatNoOutputAsksFor) {
  if (!kCappedAllocations) GTEST_SKIP() << "needs the sanitizer's cap on single allocations";
  struct Case {
    int W, H;  // one slice of W x H voxels
    std::int16_t datatype, bitpix;
    bool stats;
  };
  const Case cases[] = {
      {1100, 1100, 512, 16, false},  // at its own depth: the plane's 16-bit values are 2.4 MB
      {1500, 1500, 2, 8, false},     // 8 bits, segmented as the worker does: 2.25 MB
      {1500, 1500, 2, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitpix) + " bits" + (c.stats ? ", --stats" : ""));
    TempDir dir;
    NiftiHeaderFields fields;
    fields.W = c.W;
    fields.H = c.H;
    fields.datatype = c.datatype;
    fields.bitpix = c.bitpix;
    // Written row by row: the whole file is above the cap too.
    std::ofstream file(dir / "scan.nii", std::ios::binary);
    file << NiftiHeaderBytes(fields);
    for (int y = 0; y < c.H; ++y) {
      std::string row;
      for (int x = 0; x < c.W; ++x) {
        const std::uint16_t value = x < c.W / 2 ? 100 : 200;
        row.append(reinterpret_cast<const char*>(&value), static_cast<std::size_t>(c.bitpix / 8));
      }
      file << row;
    }
    file.close();
    RunOptions options;
    options.in = dir / "scan.nii";
    options.out = dir / "labels.nii";
    options.classes = 2;
    options.classes_given = true;
    if (c.stats) options.stats = dir / "stats.csv";
    options.stream = true;
    options.piece = 4096;
    options.progress = ProgressMode::Quiet;
    FieldRun run = PlanFieldRun(options);
    ASSERT_TRUE(run.stream);
    ::testing::internal::CaptureStdout();
    int code = -1;
    try {
      code = RunInProcess(run, options);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "not enough memory";
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("Operation completed."), std::string::npos) << out;
    std::error_code missing;
    EXPECT_EQ(std::filesystem::file_size(options.out, missing), 352u + static_cast<std::uintmax_t>(c.W) * c.H)
        << "OUT whole";
    EXPECT_EQ(std::filesystem::exists(dir / "stats.csv"), c.stats);
  }
}
