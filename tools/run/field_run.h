// The parts of volseg-run that read and write the formats of the field: the
// plan of a run (which path segments IN, whether it is read in pieces), the
// worker's 8-bit input made from IN, OUT written in its format from the
// worker's result, and the runs that need no worker.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/progress.h"
#include "formats/field_volume.h"
#include "formats/volume_output.h"
#include "run/run_options.h"
#include "system/memory.h"

struct FieldRun {
  bool worker = true;   // the worker segments IN (8 bits), or IN is thresholded at its own depth
  bool stream = false;  // IN is read in pieces
  bool opened = false;  // IN was opened here (not: an F3DT that the worker reads and reports on itself)
  FieldInfo info;
  StreamingBudget budget;
  Progress progress;
};

// What --stats and --overlay take of the 8-bit volume the worker segments:
// its histogram, with its geometry, and for --overlay the plane --axis/--plane.
struct WorkerInputCounts {
  bool taken = false;
  FieldInfo scan;
  std::array<std::int64_t, 256> counts{};
  std::int64_t columns = 1, rows = 1;
  std::vector<unsigned char> plane;
};

// Opens IN (the header only) and decides. Throws RunFailure.
FieldRun PlanFieldRun(const RunOptions& options);

// The geometry that OUT gets: IN's.
OutputSpace SpaceOf(const FieldInfo& info);

// The volume the worker reads: IN itself when it is an 8-bit F3DT, else an
// F3DT made from IN in `job` (unchanged, or by the --to-8bit rule).
std::string PrepareWorkerInput(FieldRun& run, const RunOptions& options, const std::string& job);

// After the worker wrote `worker_out` from `worker_in` with `table`: OUT in
// its format (class indices), the statistics and the overlay when asked for,
// from what CountWorkerInput counted of `worker_in` before the worker ran.
void FinishWorkerRun(FieldRun& run, const RunOptions& options, const std::string& worker_in,
                     const std::string& worker_out, const std::vector<int>& table, WorkerInputCounts& counted);

// A run without the worker process: IN at its own depth, or IN read in
// pieces. Returns the exit code; failures are thrown as RunFailure.
int RunInProcess(FieldRun& run, const RunOptions& options);
