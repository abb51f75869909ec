// volseg-run's allocation failures once OUT is on disk: they name the file
// that could not be written, never "nothing was written". This executable's
// allocator refuses single allocations above 2 MiB.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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
