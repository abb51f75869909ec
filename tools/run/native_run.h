// Thresholding a scan at its own bit depth (integers of up to 32 bits on one
// bin per stored value, floats on equal bins), in memory or read in pieces,
// with the same thresholds, labels and statistics either way; and the
// statistics and overlay of the worker's 8-bit segmentation.
#pragma once

#include <string>
#include <vector>

#include "run/field_run.h"

// Returns the exit code; failures are thrown as RunFailure.
int RunAtOwnDepth(FieldRun& run, const RunOptions& options);

// Counts the 8-bit volume at `eight_bit` when --stats or --overlay asks for
// it: before the worker runs, as the worker may write OUT over that file.
void CountWorkerInput(FieldRun& run, const RunOptions& options, const std::string& eight_bit,
                      WorkerInputCounts& counted);

// --stats and --overlay of the worker's segmentation of the 8-bit volume at
// `eight_bit` with the worker's threshold `table`, from `counted` (counted
// now when it was not before).
void ReportWorkerClasses(FieldRun& run, const RunOptions& options, const std::string& eight_bit,
                         const std::vector<int>& table, WorkerInputCounts& counted);
