// Allocation failures end a load, a pass or an execution with their error
// line and exit code, never the process. This executable's allocator refuses
// single allocations above 2 MiB, so that a small execution buffer can be
// refused too.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include "app/parameter_file.h"
#include "app/segmentation_pass.h"
#include "app/worker.h"
#include "image/containers.h"
#include "support/refused_allocations.h"
#include "support/worker_run.h"


namespace {

ParameterDocument Parameters(const ParameterList& list) {
  ParameterDocument document;
  EXPECT_TRUE(ParseParameterDocument(ParameterXml(list), document));
  return document;
}

const std::vector<std::int64_t> kHistogram(256, 1);
const ProtectedFiles kNoProtectedFile;

// Standard error without the warnings that the sanitizer prints for each
// refused allocation (lines that begin with "==").
std::string OwnLines(const std::string& text) {
  std::string kept;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 2, "==") != 0) kept += text.substr(start, end - start);
    start = end;
  }
  return kept;
}

std::string CapturedErrorLines() { return OwnLines(::testing::internal::GetCapturedStderr()); }

// A volume whose voxels live outside the allocator, so that allocations for
// it can be refused while it exists. The container gets its block back before
// it is destroyed.
struct BorrowedVolume {
  F3DTModel<unsigned char> volume;
  BorrowedVolume(unsigned char* voxels, std::int64_t W, std::int64_t H, std::int64_t Z) {
    delete[] volume.data;
    volume.data = voxels;
    volume.W = W;
    volume.H = H;
    volume.Z = Z;
  }
  ~BorrowedVolume() { volume.data = nullptr; }
};

}  // namespace

TEST(AllocationFailure, RefusedContainerSizesThrowBadAllocAndStaySafeToDestroy) {
  F2DTModel<unsigned char> image;
  EXPECT_THROW(Resize(image, 2147483647, 2147483647), std::bad_alloc);
  EXPECT_EQ(image.data, nullptr);
  F3DTModel<unsigned char> volume;
  EXPECT_THROW(Resize(volume, 2147483647, 2147483647, 2), std::bad_alloc);
  EXPECT_EQ(volume.data, nullptr);
}

// The preview of a plane of 2^62 pixels cannot be made: the pass says so on
// standard error and ends, writes nothing, and a later pass still runs.
TEST(AllocationFailure, PassThatCannotAllocateEndsWithOneLineAndTheNextPassRuns) {
  TempDir dir;
  unsigned char voxel = 9;
  BorrowedVolume huge(&voxel, 2147483647, 2147483647, 1);
  const std::string preview = dir / "preview.f2dt";
  for (const char* procExecute : {"false", "true"}) {
    SCOPED_TRACE(procExecute);
    ::testing::internal::CaptureStderr();
    const std::optional<int> exit_code = RunSegmentationPass(
        Parameters({{"OUTPREV", preview}, {"OUT", dir / "out.f3dt"}, {"Critere", "Manual"}, {"MS1", "5"},
                    {"Axe3D", "0"}, {"procExecute", procExecute}}),
        huge.volume, kHistogram, kNoProtectedFile);
    EXPECT_EQ(CapturedErrorLines(), "Cannot segment: not enough memory.\n");
    EXPECT_FALSE(exit_code.has_value());
    EXPECT_FALSE(std::filesystem::exists(preview));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.f3dt"));
  }
  // Axis 3 previews the single default pixel.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(RunSegmentationPass(Parameters({{"OUTPREV", preview}, {"Critere", "Manual"}, {"Axe3D", "3"}}),
                                   huge.volume, kHistogram, kNoProtectedFile));
  EXPECT_EQ(CapturedErrorLines(), "");
  EXPECT_EQ(ReadF2DTFile(preview)->elements.size(), 1u);
}

// The execution buffer (3 MiB here, above the cap) cannot be had: exit -4
// with the usual line, and no file.
TEST(AllocationFailure, ExecutionThatCannotAllocateEndsWithMinusFour) {
  if (!kCappedAllocations) GTEST_SKIP() << "needs the sanitizer's cap on single allocations";
  TempDir dir;
  static unsigned char voxels[3 << 20];
  BorrowedVolume volume(voxels, 1024, 1024, 3);
  ::testing::internal::CaptureStderr();
  const std::optional<int> exit_code = RunSegmentationPass(
      Parameters({{"OUTPREV", dir / "preview.f2dt"}, {"OUT", dir / "out.f3dt"}, {"Critere", "Manual"},
                  {"Axe3D", "3"}, {"procExecute", "true"}}),
      volume.volume, kHistogram, kNoProtectedFile);
  EXPECT_EQ(CapturedErrorLines(),
            "Cannot write volume image \"" + (dir / "out.f3dt") + "\": not enough memory.\n");
  EXPECT_EQ(exit_code, -4);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.f3dt"));
}

// A worker whose allocator refuses the volume's block exits -3 after
// "Load volume image." with the reason.
TEST(AllocationFailure, VolumeThatCannotBeAllocatedExitsMinusThree) {
  if (!kCappedAllocations) GTEST_SKIP() << "needs the sanitizer's cap on single allocations";
  const char* inherited = std::getenv(kSanitizerOptions);
  const std::string saved = inherited != nullptr ? inherited : "";
  ::setenv(kSanitizerOptions, (saved + ":allocator_may_return_null=1:max_allocation_size_mb=1").c_str(), 1);
  WorkerRun run;
  const std::string volume = run.path("big.f3dt");
  WriteF3DTFile(volume, 1024, 768, 2, std::vector<unsigned char>(1024 * 768 * 2, 7));  // 1.5 MiB
  run.write_parameters({{"IN", volume}, {"OUTPREV", run.path("preview.f2dt")}, {"Critere", "Manual"}});
  // A writer that has the file open keeps the worker from reading it in
  // place: the volume is copied into a block of its own.
  const int writer = ::open(volume.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  run.start();
  const std::optional<int> exit_code = run.wait_exit();
  ::close(writer);
  if (inherited != nullptr) {
    ::setenv(kSanitizerOptions, saved.c_str(), 1);
  } else {
    ::unsetenv(kSanitizerOptions);
  }
  EXPECT_EQ(exit_code, -3);
  EXPECT_EQ(run.next_line(), "Load volume image.");
  EXPECT_FALSE(run.next_line(200ms));
  const std::string error = OwnLines(run.stderr_text());
  EXPECT_EQ(error.rfind("Cannot load volume image \"" + volume + "\": not enough memory", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
}

namespace {

// Writes `repeated` `times` over between `head` and `tail`, piece by piece:
// the whole text would be refused by this executable's allocator.
void WriteRepeated(const std::string& path, const std::string& head, const std::string& repeated, int times,
                   const std::string& tail) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << head;
  for (int k = 0; k < times; ++k) file << repeated;
  file << tail;
  ASSERT_TRUE(file.flush());
}

}  // namespace

// A parameter file whose text or elements do not fit in memory is refused as
// one that cannot be read or parsed, at start-up and during the watch, and
// the worker goes on with what it had.
TEST(AllocationFailure, ParameterFileBeyondMemoryIsRefusedAndTheWatchGoesOn) {
  if (!kCappedAllocations) GTEST_SKIP() << "needs the sanitizer's cap on single allocations";
  struct Case {
    const char* name;
    const char* repeated;
    int times;
    int start_up_exit;
  };
  const Case cases[] = {
      {"3 MiB of text", "        ", 3 << 17, -1},
      {"100,000 elements in 400 KB", "<a/>", 100000, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "volsegPAR.xml";
    WriteRepeated(path, "<P>", c.repeated, c.times, "</P>");
    WatchState refused;
    std::string warning;
    EXPECT_EQ(StartWatch(path, refused, warning), c.start_up_exit);

    WriteTextFile(path, "<P><Critere Value=\"MVI\"/></P>");
    WatchState state;
    ASSERT_EQ(StartWatch(path, state, warning), std::nullopt);
    ASSERT_TRUE(PassIsDue(state)) << "the first pass";
    WriteRepeated(path, "<P>", c.repeated, c.times, "</P>");
    EXPECT_FALSE(PassIsDue(state));
    EXPECT_FALSE(PassIsDue(state));
    EXPECT_EQ(ReadTextParameter(state.document, "Critere"), "MVI");
    WriteTextFile(path, "<P><Critere Value=\"Manual\"/></P>");
    EXPECT_TRUE(PassIsDue(state));
    EXPECT_EQ(ReadTextParameter(state.document, "Critere"), "Manual");
  }
}
