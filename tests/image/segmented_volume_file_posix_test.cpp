// The segmented volume writer at a file size limit (RLIMIT_FSIZE, in a forked
// child): the Linux form of a failed write.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "image/segmented_volume_file.h"
#include "support/temp_dir.h"

namespace {

FDTModel<unsigned char> Table(const std::vector<int>& values) {
  FDTModel<unsigned char> table(static_cast<int>(values.size()));
  for (std::size_t k = 0; k < values.size(); ++k) table[static_cast<int>(k)] = static_cast<unsigned char>(values[k]);
  return table;
}

}  // namespace

TEST(SegmentedVolumeFile, FileSizeLimitFailsCleanlyWithDirectAndOrdinaryWrites) {
  F3DTModel<unsigned char> volume;
  Resize(volume, 2 * kSegmentedBlockBytes, 1, 1);
  std::fill_n(volume.data, volume.Count(), static_cast<unsigned char>(40));
  for (std::int64_t direct_from : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
      // A limit inside the second block, off the alignment of direct writes.
      const rlim_t bytes = static_cast<rlim_t>(kSegmentedBlockBytes + 12345);
      rlimit limit{bytes, bytes};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::string reason;
      if (SaveSegmentedF3DT(volume, Table({100}), dir / "out.f3dt", reason, {2, direct_from})) ::_exit(2);
      ::_exit(reason == "File too large" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << (direct_from == 0 ? "direct writes" : "ordinary writes");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  }
}
