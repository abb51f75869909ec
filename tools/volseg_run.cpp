// volseg-run: segments one volume from the command line. An 8-bit volume
// is segmented by the worker, with volseg-run playing the host application:
// a private job folder, a link to the worker and its parameter file in it
// (execution requested), the worker run in the caller's working folder, its
// lines passed on, the folder removed, the worker's exit code. Every run has
// its own folder, so any number of runs can go at once. Volumes of the
// field's formats are read, and OUT written in its format with the input's
// geometry, by the tools' formats library; volumes of more than 8 bits are
// thresholded at their own bit depth (run/native_run.h); volumes larger than
// memory are read in pieces (run/worker_stream.h, run/native_run.h).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/criterion_words.h"
#include "app/parameter_text.h"
#include "common/command_line.h"
#include "common/field_format.h"
#include "common/progress.h"
#include "platform/block_io.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "run/run_failure.h"
#include "run/run_options.h"
#include "run/worker_classes.h"
#include "system/child_process.h"
#include "system/folders.h"
#include "system/termination.h"
#ifdef VOLSEG_HAVE_FORMATS
#include "run/field_run.h"
#include "run/native_run.h"
#endif

namespace {

constexpr const char* kWorkerLines[] = {"Operation completed.", "Cannot segment: not enough memory.",
                                         "Cannot write preview image \""};

std::string Usage() {
  return std::string(
             "Usage: volseg-run IN OUT [options]\n"
             "Segments the volume IN into classes by thresholds and writes OUT in the format\n"
             "its ending names (.f3dt, .nii, .nii.gz, .nrrd, .nhdr, .mha, .mhd, .tif, .tiff)\n"
             "with IN's spacing, origin and orientation. IN is any volume volseg-convert\n"
             "reads (NIfTI, NRRD, MetaImage, TIFF, F3DT, or a folder: a DICOM series or a\n"
             "TIFF stack). Paths are taken relative to the current folder. Options take\n"
             "their value as --option VALUE or --option=VALUE; words are matched without\n"
             "regard to case.\n"
             "\n"
             "8-bit IN (and any IN with --to-8bit) is segmented by the worker volseg that lies\n"
             "beside volseg-run (or in ../libexec/volseg/), exactly as a host would have it,\n"
             "on its 256 grey levels; standard output carries the worker's lines. An F3DT\n"
             "OUT holds the worker's grey levels, other formats the class indices 0 ... K-1.\n"
             "\n"
             "Other IN (integers of more than 8 bits, with a NIfTI rescale slope and\n"
             "intercept applied; floats; or 8-bit IN with --mask or --ignore-value) is\n"
             "thresholded at its own bit depth: one histogram bin per stored integer value\n"
             "over the occupied range (at most 65,536), float values on --bins equal bins\n"
             "from their least to their greatest. The thresholds are exact optima, printed\n"
             "in the scan's units, each the first value of the upper class, then a table of\n"
             "the classes. OUT holds the class indices 0 ... K-1 (1 ... K, and 0 for the\n"
             "voxels left out, with --mask or --ignore-value; an F3DT OUT the same).\n"
             "The criteria there: MVI (variance) and Entropie (Kapur's entropy) by the exact\n"
             "search, KMeans and EM on the histogram's bins, 2 to 16 classes, --auto up to\n"
             "--classes; Manual takes thresholds in the scan's units. Entropie floue, and a\n"
             "--scheme other than classique, work on 256 grey levels only: they are refused\n"
             "there (use --to-8bit).\n"
             "\n"
             "  --criterion C    how the thresholds are found (default ") +
         std::string(kRunDefaultCriterion) + "):\n" + WordHelp(CriterionWords(), 21, 15) +
         "  --scheme S       the worker's search of MVI, Entropie and Entropie floue\n"
         "                   (default " + std::string(kRunDefaultScheme) + "; at IN's own bit depth: the exact search):\n" +
         WordHelp(SchemeWords(), 21, 15) +
         "  --classes N      number of classes, 2 to 2147483647 for the worker, 2 to 255 for\n"
         "                   its KMeans and EM, 2 to 16 at IN's own bit depth (default " +
         std::to_string(kRunDefaultClasses) + ";\n"
         "                   the Python module's thresholds() defaults to " + std::string(kPythonDefaultScheme) +
         " and " + std::to_string(kPythonDefaultClasses) +
         ")\n"
         "  --auto           choose the number of classes, up to --classes, by uniformity\n"
         "  --thresholds A,B,...  Manual thresholds, implying Manual: 1 to 7 grey levels\n"
         "                   (0 to 255) for the worker, 1 to 15 values in the scan's units\n"
         "                   at IN's own bit depth, each the first value of a class\n"
         "  --bins N         bins of a float IN, 2 to 65536 (default 4096)\n"
         "  --mask FILE      segment only where FILE (a volume of IN's grid) is not 0\n"
         "  --ignore-value V leave the voxels equal to V out (e.g. a zero background)\n"
         "  --to-8bit RULE   make IN 8-bit first and run the worker: window:LOW:HIGH,\n"
         "                   percentiles:A:B or minmax (volseg-convert's rules)\n"
         "  --stats FILE     write each class's range, voxels, volume (mL), mean and\n"
         "                   standard deviation to FILE.json or FILE.csv\n"
         "  --unit U         the scan's unit, for the table and --stats (e.g. HU)\n"
         "  --overlay FILE   draw the plane --axis/--plane of IN in grey with the classes\n"
         "                   in colour over it, and a legend, into FILE.png\n"
         "  --preview FILE   also write the worker's segmented preview plane (F2DT)\n"
         "  --axis A         axis of the preview or overlay plane: 0 (z), 1 (y) or 2 (x)\n"
         "                   (default 0)\n"
         "  --plane P        index of that plane along its axis (default 0)\n"
         "  --stream         read IN in pieces, twice (three times for floats and 32-bit\n"
         "                   integers), with memory bounded whatever its size; chosen by\n"
         "                   itself when IN does not fit in the memory available\n"
         "  --stream-piece N read N voxels at once in pieces (implies --stream; default:\n"
         "                   from the memory budget)\n"
         "  --progress       show progress on standard error even when it is no terminal\n"
         "  --quiet          show no progress\n"
         "  -h, --help       this text\n"
         "  --version        the version\n"
         "\n"
         "Standard output: the worker's lines when the worker segments (nothing else, so\n"
         "that scripts reading them go on working; the statistics then go to --stats\n"
         "only); at IN's own bit depth, the line of thresholds, the table of classes and\n"
         "\"Operation completed.\" once OUT is complete.\n"
         "\n"
         "Exit code: the worker's (0 done; 255, 254: the worker could not read its\n"
         "parameter file; 253: IN could not be loaded; 252: OUT could not be written),\n"
         "2 for a bad command line, 3 when KMeans or EM refused the class count and\n"
         "wrote nothing, 4 when the worker ran out of memory in its pass (it is then\n"
         "stopped), 5 when OUT was written but the --preview FILE could not be (the\n"
         "worker's line says why), 1 when the worker could not be run, 128 + N when\n"
         "signal N ended it; 252 also when --stats or --overlay could not be written.\n";
}


bool ParseInteger(std::string_view text, long long low, long long high, long long& value) {
  const std::string copy(text);
  if (copy.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(copy.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool ParseDecimal(std::string_view text, double& value) {
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && *end == '\0' && std::isfinite(value);
}

// "A,B,...": 1 to 15 numbers.
bool ParseThresholds(std::string_view text, std::vector<double>& thresholds) {
  thresholds.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    double value = 0.0;
    if (!ParseDecimal(text.substr(start, comma - start), value)) return false;
    thresholds.push_back(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return thresholds.size() <= 15;
}

// Says what is wrong with the command line; false, for the caller to return.
bool Complain(const std::string& message) {
  std::fprintf(stderr, "volseg-run: %s (volseg-run --help lists the options)\n", message.c_str());
  return false;
}

// "window:LOW:HIGH", "percentiles:A:B" or "minmax".
bool ParseEightBitRule(std::string_view value, RunOptions& options) {
#ifndef VOLSEG_HAVE_FORMATS
  (void)value;
  (void)options;
  return Complain("--to-8bit: this volseg-run was built without ITK and reads and writes 8-bit F3DT only");
#else
  EightBitRule rule;
  std::string problem;
  if (value == "minmax") {
    rule.kind = EightBitRuleKind::MinMax;
  } else if (value.substr(0, 7) == "window:") {
    problem = ParseWindowRule(value.substr(7), rule);
  } else if (value.substr(0, 12) == "percentiles:") {
    problem = ParsePercentileRule(value.substr(12), rule);
  } else {
    problem = "window:LOW:HIGH, percentiles:A:B or minmax, not \"" + Shown(value) + "\"";
  }
  if (!problem.empty()) return Complain("--to-8bit needs " + problem);
  options.to_8bit = rule;
  return true;
#endif
}

// Reads one option and its value; false after saying what is wrong.
bool ParseOption(std::string_view name, std::string_view value, RunOptions& options) {
  const std::string quoted = " \"" + Shown(value) + "\"";  // on one line, whatever the value holds
  if (name == "--criterion") {
    const std::optional<std::string_view> word = MatchWord(CriterionWords(), value);
    if (!word) return Complain("--criterion: unknown criterion" + quoted);
    options.criterion = *word;
    options.criterion_given = true;
  } else if (name == "--scheme") {
    const std::optional<std::string_view> word = MatchWord(SchemeWords(), value);
    if (!word) return Complain("--scheme: unknown scheme" + quoted);
    options.scheme = *word;
    options.scheme_given = true;
  } else if (name == "--classes") {
    if (!ParseInteger(value, 2, 2147483647, options.classes))
      return Complain("--classes needs a whole number from 2 to 2147483647, not" + quoted);
    options.classes_given = true;
  } else if (name == "--thresholds") {
    options.thresholds_text = value;
    if (!ParseThresholds(value, options.thresholds))
      return Complain("--thresholds needs 1 to 15 numbers separated by commas, not" + quoted);
  } else if (name == "--preview" || name == "--stats" || name == "--overlay" || name == "--mask") {
    (name == "--preview" ? options.preview
     : name == "--stats" ? options.stats
     : name == "--overlay" ? options.overlay
                           : options.mask) = value;
  } else if (name == "--axis") {
    if (!ParseInteger(value, 0, 2, options.axis)) return Complain("--axis needs 0, 1 or 2, not" + quoted);
  } else if (name == "--plane") {
    if (!ParseInteger(value, 0, 2147483647, options.plane))
      return Complain("--plane needs a plane index 0 or above, not" + quoted);
  } else if (name == "--bins") {
    long long bins = 0;
    if (!ParseInteger(value, 2, 65536, bins)) return Complain("--bins needs a whole number from 2 to 65536, not" + quoted);
    options.bins = static_cast<int>(bins);
    options.bins_given = true;
  } else if (name == "--stream-piece") {
    if (!ParseInteger(value, 1, std::int64_t{1} << 40, options.piece))
      return Complain("--stream-piece needs a number of voxels from 1 to 2^40, not" + quoted);
    options.stream = true;
  } else if (name == "--ignore-value") {
    double ignore = 0.0;
    if (!ParseDecimal(value, ignore)) return Complain("--ignore-value needs a number, not" + quoted);
    options.ignore_value = ignore;
  } else if (name == "--to-8bit") {
    return ParseEightBitRule(value, options);
  } else if (name == "--unit") {
    options.unit = value;
    const bool control = std::any_of(options.unit.begin(), options.unit.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (!IsStrictUtf8(options.unit) || control || options.unit.find('"') != std::string::npos)
      return Complain("--unit needs a plain word, not" + quoted);
  } else {
    return Complain("unknown option " + Shown(name));
  }
  return true;
}

// The option combinations that cannot be followed on any path.
bool CheckCombination(RunOptions& options) {
  if (!options.thresholds.empty() && !options.criterion_given) options.criterion = "Manual";
  if (options.criterion == "Manual" && options.thresholds.empty())
    return Complain("--criterion Manual needs --thresholds");
  if (options.criterion != "Manual" && !options.thresholds.empty())
    return Complain("--thresholds goes with --criterion Manual only");
  if ((options.criterion == "KMeans" || options.criterion == "EM") && options.classes > 255)
    return Complain(options.criterion + " takes 2 to 255 classes, not " + std::to_string(options.classes));
  if (options.to_8bit && (!options.mask.empty() || options.ignore_value))
    return Complain("--to-8bit runs the worker, which takes no --mask or --ignore-value");
  if (!options.stats.empty() && !HasEnding(options.stats, ".json") && !HasEnding(options.stats, ".csv"))
    return Complain("--stats needs a FILE ending in .json or .csv, not \"" + options.stats + "\"");
  if (!options.overlay.empty() && !HasEnding(options.overlay, ".png"))
    return Complain("--overlay needs a FILE ending in .png, not \"" + options.overlay + "\"");
  return true;
}

// What the worker cannot take: Manual thresholds that are no grey levels.
bool CheckWorkerOptions(const RunOptions& options) {
  bool levels = options.thresholds.size() <= 7;
  for (double t : options.thresholds) levels = levels && t == std::floor(t) && t >= 0.0 && t <= 255.0;
  return levels || Complain("--thresholds needs 1 to 7 grey levels 0 to 255 separated by commas, not \"" +
                            options.thresholds_text + "\"");
}

// The request; `code` is set when the command line cannot be followed.
Request ParseCommandLine(int argc, char** argv, RunOptions& options, std::optional<int>& code) {
  std::vector<std::string> paths;
  const Request request = ReadCommandLine(argc, argv, paths, [&](ArgumentReader& reader, const Argument& argument) {
    for (const auto& [flag, set] : std::vector<std::pair<std::string_view, std::function<void()>>>{
             {"--auto", [&] { options.automatic = true; }},
             {"--stream", [&] { options.stream = true; }},
             {"--progress", [&] { options.progress = ProgressMode::Shown; }},
             {"--quiet", [&] { options.progress = ProgressMode::Quiet; }}}) {
      if (argument.name != flag) continue;
      set();
      return !argument.has_inline_value || Complain(std::string(flag) + " takes no value");
    }
    std::string_view value;
    if (!OptionValue(reader, argument, value)) return Complain(Shown(argument.name) + " needs a value");
    return ParseOption(argument.name, value, options);
  });
  if (request == Request::Refused) code = kExitBadCommandLine;
  if (request != Request::Run) return request;
  if (paths.size() != 2) {
    Complain(paths.size() < 2 ? "IN.f3dt and OUT.f3dt are needed" : "unexpected argument \"" + Shown(paths[2]) + "\"");
    code = kExitBadCommandLine;
    return Request::Run;
  }
  options.in = paths[0];
  options.out = paths[1];
  if (!CheckCombination(options)) code = kExitBadCommandLine;
  return Request::Run;
}

// ---------------------------------------------------------------- files

// What is wrong with the paths before any work: one that is not UTF-8, an
// output format that no tool writes, an F3DT name on a file of another
// format.
std::optional<std::string> FileProblem(const RunOptions& options) {
  for (const std::string* path :
       {&options.in, &options.out, &options.preview, &options.stats, &options.overlay, &options.mask}) {
    const std::string problem = PathProblem(*path);
    if (!problem.empty()) return problem;
  }
  // A name that says F3DT or nothing: the content may still say otherwise.
  std::string name;
  if (FormatOf(options.in) == Format::F3DT || FormatOf(options.in) == Format::Unknown) {
    FileHandle file;
    std::string reason;
    unsigned char head[4] = {};
    std::size_t got = 0;
    const bool readable = OpenForReading(options.in, file, reason) && ReadBlocks(file, head, sizeof head, got, reason);
    const bool f3dt_code = got == 4 && head[0] >= 44 && head[0] <= 47 && head[1] == 1 && head[2] == 0 && head[3] == 0;
    if (readable && !f3dt_code && SniffFormat(options.in, name) != Format::F3DT && !name.empty())
      return options.in + " holds a " + name + " file, not an F3DT volume; volseg-run tells formats by their " +
             "endings: give it a name that ends as its format's";
  }
  const Format out = FormatOf(options.out);
  if (out == Format::Unknown)
    return options.out + ": no tool writes this format (known: " + std::string(KnownEndings()) + ")";
#ifndef VOLSEG_HAVE_FORMATS
  if (out != Format::F3DT || FormatOf(options.in) != Format::F3DT)
    return "this volseg-run was built without ITK and reads and writes 8-bit F3DT only";
#endif
  return std::nullopt;
}

// The worker beside this program, or in PREFIX/libexec/volseg/ when this
// program lies in PREFIX/bin/.
std::string WorkerPath() {
  const std::string folder = FolderOf(RunningExecutablePath());
  const std::string beside = folder + "volseg";
  if (FileExists(beside)) return beside;
  const std::string installed = folder + "../libexec/volseg/volseg";
  return FileExists(installed) ? installed : beside;
}

std::string ParameterXml(const RunOptions& options, const std::string& in, const std::string& out,
                         const std::string& preview) {
  std::vector<std::pair<std::string, std::string>> values = {
      {"IN", in},
      {"OUT", out},
      {"OUTPREV", preview},
      {"Critere", options.criterion},
      {"type", options.scheme},
      {"nbclasse", std::to_string(options.classes)},
      {"nbclasseauto", options.automatic ? "true" : "false"},
      {"nbseuil", std::to_string(options.thresholds.size())},
  };
  for (std::size_t k = 0; k < options.thresholds.size(); ++k)
    values.emplace_back("MS" + std::to_string(k + 1), std::to_string(static_cast<int>(options.thresholds[k])));
  values.insert(values.end(), {{"Axe3D", std::to_string(options.axis)},
                               {"Plan3D", std::to_string(options.plane)},
                               {"procExecute", "true"}});
  return ParameterFileText(values);
}

// What the worker's end means, on standard error; the exit code to return.
int ReportEnd(const ChildEnd& end, bool completed, bool out_of_memory, const RunOptions& options) {
  if (out_of_memory) {
    std::fputs("volseg-run: nothing was written: the worker ran out of memory in its pass and was stopped\n", stderr);
    return kExitOutOfMemory;
  }
  if (end.signal != 0) {
    std::fprintf(stderr, "volseg-run: the worker was ended by signal %d\n", end.signal);
    return 128 + end.signal;
  }
  switch (end.exit_code) {
    case 0:
      if (completed) return 0;
      std::fprintf(stderr, "volseg-run: %s\n", RefusedClassesLine(options).c_str());
      return kExitNothingWritten;
    case -1: std::fputs("volseg-run: the worker could not read its parameter file (exit code -1)\n", stderr); break;
    case -2: std::fputs("volseg-run: the worker found its parameter file malformed (exit code -2)\n", stderr); break;
    case -3: std::fputs("volseg-run: the input volume could not be loaded (exit code -3)\n", stderr); break;
    case -4: std::fputs("volseg-run: the segmented volume could not be written (exit code -4)\n", stderr); break;
    default: std::fprintf(stderr, "volseg-run: the worker ended with exit code %d\n", end.exit_code);
  }
  return end.exit_code;
}

void PrintLine(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// What the worker is given and what volseg-run does around it: the volume it
// reads (IN, or an F3DT made from IN in the job folder), the volume it
// writes (OUT, or an F3DT in the job folder that volseg-run then writes in
// OUT's format), and the threshold table it printed.
struct WorkerJob {
  std::string in;
  std::string out;
  bool converted = false;
  std::vector<int> table;
  // The --preview names a file of IN, which the worker, reading a converted
  // copy, cannot know: it writes its preview into the job folder instead.
  bool preview_is_input = false;
};

// Runs the worker linked into `job` and passes its lines on. `finish` runs
// once the worker has written its volume, before "Operation completed." is
// passed on when it has work to do; its failure is the run's.
int RunWorkerIn(const std::string& job, const RunOptions& options, WorkerJob& work,
                const std::function<void(WorkerJob&)>& finish) {
  const std::string worker = WorkerPath();
  const std::string link = job + "/volseg";
  std::string reason;
  if (!LinkOrCopyFile(worker, link, reason)) {
    std::fprintf(stderr, "volseg-run: cannot place the worker %s in %s: %s\n", worker.c_str(), job.c_str(),
                 reason.c_str());
    return kExitCannotRun;
  }
  const std::string preview =
      options.preview.empty() || work.preview_is_input ? job + "/preview.f2dt" : options.preview;
  if (!WriteWholeFile(job + "/volsegPAR.xml", ParameterXml(options, work.in, work.out, preview), reason)) {
    std::fprintf(stderr, "volseg-run: cannot write the parameter file in %s: %s\n", job.c_str(), reason.c_str());
    return kExitCannotRun;
  }
  ChildProcess child;
  if (!StartChild({link}, child, reason)) {
    std::fprintf(stderr, "volseg-run: cannot run the worker %s: %s\n", worker.c_str(), reason.c_str());
    return kExitCannotRun;
  }
  bool completed = false;
  bool out_of_memory = false;
  bool preview_failed = false;
  const bool holds_back = work.converted || static_cast<bool>(finish);
  ReadChildLines(child, [&](ChildStream stream, std::string_view line) {
    // "Operation completed." is the worker's last line on standard output.
    if (stream == ChildStream::Output) completed = line == kWorkerLines[0];
    if (stream == ChildStream::Output) TableFromThresholdLine(line, work.table);
    // The success line waits until OUT is in its format.
    if (!(completed && holds_back)) PrintLine(stream == ChildStream::Output ? stdout : stderr, line);
    // A pass that ran out of memory has ended without writing the volume, and
    // the worker would go on watching its parameter file for ever.
    if (stream == ChildStream::Error && line.rfind(kWorkerLines[2], 0) == 0) preview_failed = true;
    if (stream == ChildStream::Error && line == kWorkerLines[1]) {
      out_of_memory = true;
      StopChild(child);
      return false;
    }
    return true;
  });
  const ChildEnd end = WaitChild(child);
  const int code = ReportEnd(end, completed, out_of_memory, options);
  if (code != 0) return code;
  if (work.preview_is_input) {
    PrintLine(stderr, std::string(kWorkerLines[2]) + options.preview + "\": it is the input volume.");
    preview_failed = true;
  }
  // The worker goes on without a preview it cannot write; the run asked for one.
  const int success = preview_failed && !options.preview.empty() ? kExitPreviewNotWritten : 0;
  if (!holds_back) return success;
  try {
    if (finish) finish(work);
  } catch (const RunFailure& failure) {
    std::fprintf(stderr, "volseg-run: %s\n", failure.what());
    return failure.exit_code;
  }
  PrintLine(stdout, kWorkerLines[0]);
  return success;
}

// Where job folders go: $TMPDIR when it is a path like any other (strict
// UTF-8 without control characters, which the parameter file could not
// hold), else /tmp.
std::string JobFolderBase() {
  const char* temp = std::getenv("TMPDIR");
  if (temp == nullptr || *temp == '\0' || !PathProblem(temp).empty()) return "/tmp";
  return temp;
}

// Runs `run` with a private job folder, removed afterwards (and on a
// termination signal; by a later run when this one was killed).
int InJobFolder(const std::function<int(const std::string&)>& run) {
  std::string reason;
  JobFolder folder;
  if (!MakeJobFolder(JobFolderBase(), "volseg-run-", folder, reason)) {
    std::fprintf(stderr, "volseg-run: cannot make a job folder: %s\n", reason.c_str());
    return kExitCannotRun;
  }
  const std::string job = folder.path;
  RemoveFolderOnTermination(job);
  int exit_code = kExitCannotRun;
  try {
    exit_code = run(job);
  } catch (const RunFailure& failure) {
    std::fprintf(stderr, "volseg-run: %s\n", failure.what());
    exit_code = failure.exit_code;
  }
  RemoveJobFolder(folder);
  KeepOnTermination(job);
  return exit_code;
}

}  // namespace

// ITK's TIFF writer leaks its state when a write fails; the leak checker of
// the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libitktiff\nleak:libITKNrrdIO\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
  PrepareToolSignals();
  RunOptions options;
  std::optional<int> code;
  const Request request = ParseCommandLine(argc, argv, options, code);
  if (const std::optional<int> answered = AnswerHelpOrVersion(request, "volseg-run", Usage())) return *answered;
  if (code) return *code;
  if (const std::optional<std::string> problem = FileProblem(options)) {
    std::fprintf(stderr, "volseg-run: %s\n", problem->c_str());
    return kExitBadCommandLine;
  }
#ifdef VOLSEG_HAVE_FORMATS
  try {
    FieldRun run = PlanFieldRun(options);
    if (const std::string clash = run.opened ? TakesVoxelsOf(run.info, options.out) : ""; !clash.empty())
      throw RunFailure(kExitBadCommandLine, options.out + ": " + clash);
    if (run.worker && !CheckWorkerOptions(options)) return kExitBadCommandLine;
    if (!run.worker || run.stream) return RunInProcess(run, options);
    return InJobFolder([&](const std::string& job) {
      WorkerJob work;
      work.preview_is_input = run.opened && !options.preview.empty() && IsFileOfVolume(run.info, options.preview);
      work.in = PrepareWorkerInput(run, options, job);
      WorkerInputCounts counted;
      if (run.opened) CountWorkerInput(run, options, work.in, counted);
      work.converted = FormatOf(options.out) != Format::F3DT;
      work.out = work.converted ? job + "/volume.f3dt" : options.out;
      const bool finishing = work.converted || !options.stats.empty() || !options.overlay.empty();
      return RunWorkerIn(job, options, work,
                         finishing ? std::function<void(WorkerJob&)>([&](WorkerJob& done) {
                           FinishWorkerRun(run, options, done.in, done.out, done.table, counted);
                         })
                                   : std::function<void(WorkerJob&)>());
    });
  } catch (const RunFailure& failure) {
    std::fprintf(stderr, "volseg-run: %s\n", failure.what());
    return failure.exit_code;
  } catch (const std::bad_alloc&) {
    std::fputs("volseg-run: nothing was written: not enough memory (--stream reads IN in pieces)\n", stderr);
    return kExitOutOfMemory;
  }
#else
  if (!CheckWorkerOptions(options)) return kExitBadCommandLine;
  return InJobFolder([&](const std::string& job) {
    WorkerJob work{options.in, options.out, false, {}, false};
    return RunWorkerIn(job, options, work, {});
  });
#endif
}
