/*
 * Renders a patch offline into WAV files, plots, panel pictures and, if asked, a saved patch.
 * renderPatch first plans the outputs into one RenderOutputs, which the later steps fill and read,
 * then opens their files, runs the graph block by block, paints the pictures and at last puts the
 * files in place. Checks that need no rendering come before the first file is made, so a bad patch
 * is refused early; the size of a fitted panel has to wait until its panel is open. The plan
 * points into the patch and the graph, so both must outlive it.
 */
#include "plughost/render/render_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "plughost/patch/file_names.h"
#include "plughost/output/output_file.h"
#include "plughost/patch/panel_grid.h"
#include "plughost/output/panel_picture.h"
#include "plughost/patch/patch_graph.h"
#include "plughost/output/progress.h"
#include "plughost/output/signal_plot.h"
#include "plughost/output/wav_writer.h"

namespace plughost {

namespace fs = std::filesystem;

namespace {

// What the summary tells of one channel. Peak and RMS are of the finite
// samples; the others are counted.
struct ChannelSummary {
  // Peak and sumSquares are kept in double, so that a long run of small squares is not lost in
  // rounding as it would be in float.
  double peak = 0.0, sumSquares = 0.0;
  int64_t finite = 0, nan = 0, infinite = 0;
  // Counted apart from the three above: in an integer file an infinite sample adds to both
  // infinite and clipped.
  int64_t clipped = 0;  // beyond -1..1: integer PCM holds full scale instead
};

// planWavs fills this except for the writer, which stays null until makeOutputFiles. taps and
// summary run in parallel: summary[c] belongs to the channel read through taps[c].
struct WavOutput {
  const PatchWav* given;
  std::string path;
  std::vector<SignalTap> taps;
  std::unique_ptr<WavWriter> writer;
  std::vector<ChannelSummary> summary;
};

// The plot exists from planning on and gathers samples during the render; its file is opened
// later, and gets the drawn picture only after the last block.
struct PlotOutput {
  const PatchPlot* given;
  std::string path;
  std::vector<SignalTap> taps;
  std::unique_ptr<SignalPlot> plot;
  std::unique_ptr<OutputFile> file;
};

// One panel picture. Its file is opened for every planned panel, but only one with write set is
// committed, so a panel that turns out to draw nothing gets no picture.
struct PanelOutput {
  ModuleNode* node;
  const PatchModule* given;
  std::string path;
  int scale;
  bool asked;           // named in the patch's "panels"
  std::string entry;    // JSON path of the picture's entry
  std::string name;     // the file's name inside the output folder
  std::string namedAt;  // the JSON path that names the file
  std::unique_ptr<OutputFile> file;
  bool write = false;  // painted, to be put in place
  std::string size;    // what "wrote" says of its size
};

// Limit for either side after scaling, in pixels.
constexpr int kMaxPictureSide = 8192;

// Formats with a fixed number of decimals. snprintf cuts a longer text at 63 characters rather
// than overrunning the buffer.
std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Level against full scale 1.0: 0.5 gives "-6.0 dBFS". Zero is answered apart, since its logarithm
// is not finite.
std::string decibels(double v) {
  return v > 0.0 ? fixed(20.0 * std::log10(v), 1) + " dBFS" : "-inf dBFS";
}

// Adds one block to a channel's running totals; renderBlocks calls it once per channel and block,
// so nothing here may reset them.
void addSamples(ChannelSummary& c, const float* s, int count, bool integerPcm) {
  for (int i = 0; i < count; ++i) {
    const double v = s[i];
    if (std::isnan(v)) {
      ++c.nan;
    } else if (std::isinf(v)) {
      ++c.infinite;
    } else {
      ++c.finite;
      c.peak = std::max(c.peak, std::fabs(v));
      c.sumSquares += v * v;
    }
    // Outside the branches above, so an infinite sample counts as clipped too. A NaN compares
    // false and does not. Exactly 1.0 or -1.0 is not clipped.
    if (integerPcm && std::fabs(v) > 1.0) ++c.clipped;
  }
}

// Turns the totals into the summary's text. length is the samples per channel of the whole render,
// which finite, nan and infinite together add up to.
std::string describe(const ChannelSummary& c, int64_t length) {
  // The mean is over the finite samples alone, so NaN or infinite ones neither spoil it nor dilute
  // it. With none finite it is 0. Samples 0.6 and -0.8 give sqrt(1.00 / 2) = 0.7071.
  const double rms = c.finite > 0 ? std::sqrt(c.sumSquares / static_cast<double>(c.finite)) : 0.0;
  std::string text = "peak " + fixed(c.peak, 4) + " (" + decibels(c.peak) + "), RMS " +
                     fixed(rms, 4) + " (" + decibels(rms) + ")";
  // A peak of 0 is not enough: a channel of nothing but NaN has that too, and must not be called
  // silent.
  if (c.peak == 0.0 && c.finite == length) text += ", silent";
  if (c.nan > 0) text += ", " + std::to_string(c.nan) + " NaN samples";
  if (c.infinite > 0) text += ", " + std::to_string(c.infinite) + " infinite samples";
  if (c.clipped > 0)
    text += ", " + std::to_string(c.clipped) + " of " + std::to_string(length) +
            " samples clipped to full scale";
  return text;
}

// Two outputs that the file system takes for one file would overwrite each
// other, and one cannot be a folder the other is written into; the second
// named is refused. No output may replace a file the render reads.
class DistinctFiles {
 public:
  // The patch file is kept both to compare against and to name in each PatchError.
  DistinctFiles(std::string patchFile, std::vector<std::string> libraries)
      : patchFile_(std::move(patchFile)), libraries_(std::move(libraries)) {}
  // Checks one output against the inputs and the outputs added before it, then records it.
  // jsonPath is where the user named the file; errors are told there. Since the later of two
  // clashing names is refused, the order of the calls decides which one gets the blame.
  void add(const std::string& file, const std::string& jsonPath) {
    const fs::path full = fs::absolute(file).lexically_normal();
    const std::string key = sameFileKey(full.generic_string());
    // The patch being rendered is read, not written: replaced by an output
    // (or by the saved patch, which holds no actions) it would be lost.
    std::error_code ec;
    // The key catches the same name even if the file system cannot compare the two; equivalent
    // catches another name for the same file, such as a link. With an error code it does not throw
    // when the output does not exist yet, and the answer is then false.
    if (key == sameFileKey(fs::absolute(patchFile_).lexically_normal().generic_string()) ||
        fs::equivalent(file, patchFile_, ec))
      throw PatchError(patchFile_, jsonPath,
                       "expected a file name of its own; " + quotedName(file) +
                           " is the patch being rendered, which it would replace");
    for (const std::string& library : libraries_)
      if (fs::equivalent(file, library, ec))
        throw PatchError(patchFile_, jsonPath,
                         "expected a file name of its own; " + quotedName(file) +
                             " is a library the render loads, which it would replace");
    if (const std::string* other = find(files_, key))
      throw PatchError(
          patchFile_, jsonPath,
          "expected a file name of its own; " + *other + " writes " + quotedName(file) + " too");
    // Both directions of the clash. With "a" added first, "a/b.wav" finds "a" among its parent
    // folders in files_. With "a/b.wav" first, "a" is found in folders_.
    const std::string* other = find(folders_, key);
    // Climbs until a folder is its own parent, which is the root.
    for (fs::path folder = full.parent_path(); !other && folder != folder.parent_path();
         folder = folder.parent_path())
      other = find(files_, sameFileKey(folder.generic_string()));
    if (other)
      throw PatchError(patchFile_, jsonPath,
                       "expected a file name of its own; " + *other + " writes a file where " +
                           quotedName(file) + " needs a folder, or the other way round");
    files_.emplace(key, jsonPath);
    // Records each folder above the file. emplace keeps an entry that is already there, so a
    // shared folder stays credited to the first output that needed it, and two files in one folder
    // do not clash.
    for (fs::path folder = full.parent_path(); folder != folder.parent_path();
         folder = folder.parent_path())
      folders_.emplace(sameFileKey(folder.generic_string()), jsonPath);
  }

 private:
  // Returns the JSON path stored under the key, or null. The pointer goes into the map, so it
  // holds while that entry stays.
  static const std::string* find(const std::map<std::string, std::string>& map,
                                 const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }
  std::string patchFile_;
  std::vector<std::string> libraries_;
  // Both map a file key to the JSON path of the output behind it: files_ for the files themselves,
  // folders_ for the folders above them.
  std::map<std::string, std::string> files_, folders_;  // who writes each
};

// "\\" separates folders in output names on every build: the folders made
// and checked are the ones the file is written in.
std::string withSlashes(std::string name) {
  // Must be applied both here for the path and in makeFolders for the folders, or the two would
  // disagree where a backslash is an ordinary character.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// Makes the folders that `name` leads through inside `dir`. A symbolic
// link among them could lead outside, so none is followed.
void makeFolders(const fs::path& dir, const std::string& name, const std::string& path) {
  // Walks the name one folder at a time and stops before its last part, the file name: "a/b/c.wav"
  // checks or makes a, then a/b. The output folder itself must exist already, since
  // create_directory makes one level only.
  fs::path folder = dir;
  const fs::path relative(withSlashes(name));
  for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end();
       ++part) {
    folder /= *part;
    std::error_code ec;
    // symlink_status tells of the link itself, where status would tell of its target.
    const fs::file_status status = fs::symlink_status(folder, ec);
    std::string why;
    if (isSymbolicLink(folder.string()))
      why = "a symbolic link is in the way; expected a folder inside the output folder";
    else if (status.type() == fs::file_type::not_found && !fs::create_directory(folder, ec) && ec)
      why = ec.message();
    else if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::directory)
      why = std::make_error_code(std::errc::not_a_directory).message();
    if (!why.empty())
      throw tool::ToolError(
          tool::ExitStatus::OutputFailed,
          "cannot make the folder " + folder.generic_string() + " for " + path + ": " + why);
  }
}

// Encodes in memory first, so that the file receives a whole PNG or none. It does not commit;
// putInPlace does that.
void writePicture(OutputFile& file, const RasterImage& picture) {
  const std::vector<unsigned char> png = encodePng(picture);
  if (png.empty()) file.fail("the PNG encoder failed");
  file.write(png.data(), png.size());
}

// Any depth other than 32 or 24 is told as 16-bit.
const char* formatName(int bits) {
  return bits == 32 ? "32-bit float" : (bits == 24 ? "24-bit integer" : "16-bit integer");
}

// Every file a render writes, planned and checked before any is written.
struct RenderOutputs {
  // Filled by planOutputs, given open files by makeOutputFiles, and read by each step after that.
  // The order within the vectors is the order of the lines printed.
  fs::path dir;  // the output folder
  std::vector<WavOutput> wavs;
  std::vector<PlotOutput> plots;
  std::vector<PanelOutput> panels;
  std::unique_ptr<OutputFile> saved;  // --save-patch
};

// The overrides go in before the graph is built, so that planning and rendering see the same
// values.
Patch readPatch(const RenderOptions& options) {
  Patch patch = readPatchFile(options.patchFile);
  applyOverrides(patch, options.overrides);
  return patch;
}

// Uses the same slash rule as makeFolders, so the path lies in the folders made for it.
std::string outputPath(const fs::path& dir, const std::string& name) {
  return (dir / withSlashes(name)).generic_string();
}

// Checks the scaled picture, not the panel: 3000 x 1000 passes at scale 2 (6000 x 2000) and is
// refused at 3, where the width is 9000. The products are taken in 64 bits so that a large scale
// cannot overflow int. Called while planning for a size known by then, and from paintPictures for
// a fitted one.
void checkPictureSize(const Patch& patch, const PanelOutput& o, PanelSize size) {
  if (int64_t{size.width} * o.scale > kMaxPictureSide ||
      int64_t{size.height} * o.scale > kMaxPictureSide)
    throw PatchError(patch.file, o.entry,
                     "the panel of \"" + o.node->name() + "\" is " + std::to_string(size.width) +
                         " x " + std::to_string(size.height) +
                         " pixels; expected a \"scale\" that keeps its picture within " +
                         std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide));
}

// Finds the patch's own entry for a node by its name. The pointer goes into patch.modules, so the
// patch must not change while the plan is in use.
const PatchModule* givenModule(const Patch& patch, const ModuleNode& node) {
  for (const PatchModule& m : patch.modules)
    if (m.name == node.name()) return &m;
  return &patch.modules.front();  // not reached: every node comes from the patch
}

void planWavs(RenderOutputs& outputs, const Patch& patch, PatchGraph& graph) {
  // Known from the timeline before anything has run, so the file size can be checked now.
  const int64_t length = graph.timeline().length();
  for (const PatchWav& w : patch.wavs) {
    WavOutput o{&w, outputPath(outputs.dir, w.file), {}, nullptr, {}};
    for (const PinRef& ref : w.signals) o.taps.push_back(graph.tap(ref));
    // WAV holds its sizes in 32 bits. The limit lies 256 bytes below 4 GiB, which leaves room for
    // the headers around the samples.
    if (WavWriter::dataBytes(static_cast<uint64_t>(length), static_cast<int>(o.taps.size()),
                             w.bits) > 0xFFFFFF00u)
      throw PatchError(patch.file, w.path,
                       "expected a file under 4 GiB: fewer channels or a shorter length");
    o.summary.assign(o.taps.size(), ChannelSummary{});
    outputs.wavs.push_back(std::move(o));
  }
}

void planPlots(RenderOutputs& outputs, const Patch& patch, PatchGraph& graph) {
  const TransportTimeline& timeline = graph.timeline();
  for (const PatchPlot& p : patch.plots) {
    PlotOutput o{&p, outputPath(outputs.dir, p.file), {}, nullptr, nullptr};
    std::vector<std::string> labels;
    for (const PinRef& ref : p.signals) {
      o.taps.push_back(graph.tap(ref));
      labels.push_back(ref.text());
    }
    // Without "from" the plot starts at sample 0, without "to" it ends with the render.
    // noteWhatDidNotRun works out the same range and must keep to the same rule.
    const int64_t from = p.from ? timeline.toSample(*p.from) : 0;
    const int64_t to = p.to ? timeline.toSample(*p.to) : timeline.length();
    // An empty or reversed range is refused. One that runs past the end of the render is allowed,
    // and gets a note afterwards.
    if (to <= from) throw PatchError(patch.file, p.path, "expected \"to\" after \"from\"");
    o.plot =
        std::make_unique<SignalPlot>(labels, from, to, p.width, p.height, timeline.sampleRate());
    outputs.plots.push_back(std::move(o));
  }
}

// The pictures the patch names, or else one of every panel that draws.
void planPanels(RenderOutputs& outputs, const Patch& patch, PatchGraph& graph) {
  // Plans one picture, for either branch below. entry is where a size error is told, namedAt where
  // a file clash is told.
  auto panelOutput = [&](ModuleNode& node, const std::string& file, std::optional<int> scale,
                         bool asked, const std::string& path) {
    const PatchModule* m = givenModule(patch, node);
    const bool sized = m->panelSize || m->panelFit;
    PanelOutput o{&node,
                  m,
                  outputPath(outputs.dir, file),
                  scale ? *scale : (sized ? 1 : kDefaultPanelScale),
                  asked,
                  path,
                  file,
                  asked ? path : m->path + "/name",
                  nullptr,
                  false,
                  {}};
    // A fitted size is known once the panel has opened; it is checked then.
    if (!m->panelFit) checkPictureSize(patch, o, node.panel()->size);
    outputs.panels.push_back(std::move(o));
  };
  // A "panels" list that is there but empty means no pictures at all; only when it is missing does
  // each module with a panel get one.
  if (patch.panels) {
    for (const PatchPanelPicture& p : *patch.panels) {
      ModuleNode& node = graph.module(p.module);
      if (!node.panel())
        throw PatchError(patch.file, p.path, "module \"" + p.module + "\" has no panel part");
      panelOutput(node, p.file, p.scale, true, p.path);
    }
  } else {
    for (const auto& node : graph.modules())
      if (node->panel())
        panelOutput(*node, node->name() + "-panel.png", std::nullopt, false,
                    givenModule(patch, *node)->path);
  }
}

// What the render writes, checked before it starts: every signal there,
// every size in bounds, no two outputs on one file.
RenderOutputs planOutputs(const Patch& patch, PatchGraph& graph, const RenderOptions& options) {
  RenderOutputs outputs;
  outputs.dir = options.outputDir;
  // Planning comes before the clash check, since it works out the paths compared. No file is made
  // in this function.
  planWavs(outputs, patch, graph);
  planPlots(outputs, patch, graph);
  planPanels(outputs, patch, graph);
  // The saved patch first, so that a clash is told at the patch's output.
  DistinctFiles distinct(patch.file, graph.libraryFiles());
  if (!options.savePatch.empty()) distinct.add(options.savePatch, "--save-patch");
  // A clash between two kinds of output is told at the later kind in this order: WAV files, plots,
  // panels.
  for (const WavOutput& w : outputs.wavs) distinct.add(w.path, w.given->path + "/file");
  for (const PlotOutput& p : outputs.plots) distinct.add(p.path, p.given->path + "/file");
  for (const PanelOutput& p : outputs.panels) distinct.add(p.path, p.namedAt);
  return outputs;
}

// Every output file is made now, so one that cannot be written stops the
// render before it starts; each is put in place only when it is whole.
void makeOutputFiles(RenderOutputs& outputs, const RenderOptions& options, double rate,
                     int64_t length) {
  const fs::path& dir = outputs.dir;
  std::error_code ec;
  // An output folder that already exists is no error. It has to be there before makeFolders goes
  // through it.
  fs::create_directories(dir, ec);
  if (ec)
    throw tool::ToolError(
        tool::ExitStatus::OutputFailed,
        "cannot make the output folder " + dir.generic_string() + ": " + ec.message());
  for (WavOutput& w : outputs.wavs) {
    makeFolders(dir, w.given->file, w.path);
    // The writer takes a whole number of samples per second, so the rate is rounded, and it is
    // told the final length ahead.
    w.writer = std::make_unique<WavWriter>(w.path, static_cast<int>(w.taps.size()),
                                           static_cast<int>(std::lround(rate)), w.given->bits,
                                           static_cast<uint64_t>(length));
  }
  for (PlotOutput& p : outputs.plots) {
    makeFolders(dir, p.given->file, p.path);
    p.file = std::make_unique<OutputFile>(p.path, "the plot");
  }
  for (PanelOutput& p : outputs.panels) {
    makeFolders(dir, p.name, p.path);
    p.file = std::make_unique<OutputFile>(p.path, "the panel picture");
  }
  if (!options.savePatch.empty())
    outputs.saved = std::make_unique<OutputFile>(options.savePatch, "the saved patch");
}

// Opens the patch and runs it block by block for its length, each block's
// samples into the WAV files, their summaries and the plots. Returns the
// CPU seconds it took.
double renderBlocks(PatchGraph& graph, RenderOutputs& outputs, bool quiet, std::ostream& err) {
  const TransportTimeline& timeline = graph.timeline();
  const int64_t length = timeline.length();
  // Taken before open, so the time the plug-ins need to start counts as well.
  const double cpuStart = cpuSeconds();
  graph.open();
  TransportCursor cursor(timeline);
  // No bar for a render of one second of audio or less, nor when standard error goes to a file or
  // pipe.
  ProgressBar progress(
      err, length,
      !quiet && length > static_cast<int64_t>(timeline.sampleRate()) && standardErrorIsTerminal());
  std::vector<const float*> channels;
  for (int64_t done = 0; done < length;) {
    // The last block is cut to what is left: 1000 samples in blocks of 512 make 512 and then 488.
    const int count = static_cast<int>(std::min<int64_t>(graph.blockSize(), length - done));
    // Actions run first, so that they take effect in the block that starts at this sample. The
    // cursor moves on by count with each call, so it must be called exactly once per block to stay
    // in step with done.
    graph.runActionsDue(done);
    const std::vector<TransportSegment> transport = cursor.nextBlock(count);
    graph.renderBlock(count, transport);
    for (WavOutput& w : outputs.wavs) {
      channels.clear();
      for (size_t c = 0; c < w.taps.size(); ++c) {
        // Read right after renderBlock and used up before the next one, so no pointer to a block's
        // samples is carried over.
        const float* s = graph.samples(w.taps[c]);
        channels.push_back(s);
        // A 32-bit file holds floats, where values beyond 1 survive; only integer files count
        // clipping.
        addSamples(w.summary[c], s, count, w.given->bits != 32);
      }
      w.writer->write(channels, count);
    }
    for (PlotOutput& p : outputs.plots) {
      channels.clear();
      for (const SignalTap& t : p.taps) channels.push_back(graph.samples(t));
      // The plot also gets the block's first sample and its transport, so that it can place the
      // samples in its own range.
      p.plot->add(done, count, channels, transport);
    }
    done += count;
    progress.update(done);
  }
  progress.finish();
  return cpuSeconds() - cpuStart;
}

// Notes on what the render did not do as the patch may have meant.
void noteWhatDidNotRun(const Patch& patch, const PatchGraph& graph, std::ostream& err) {
  // The render covers samples 0 to length - 1, so an action exactly at length is already too late.
  for (const PatchAction& a : patch.actions)
    if (graph.timeline().toSample(a.at) >= graph.timeline().length())
      err << "plughost: note: the action at " << a.path
          << " falls after the end of the render and did not run\n";
  for (const std::string& note : graph.notes()) err << "plughost: note: " << note << "\n";
  const TransportTimeline& timeline = graph.timeline();
  const double rate = timeline.sampleRate();
  for (const PatchPlot& p : patch.plots) {
    const int64_t from = p.from ? timeline.toSample(*p.from) : 0;
    const int64_t to = p.to ? timeline.toSample(*p.to) : timeline.length();
    // With a render of 48000 samples, a plot of 0 to 96000 is partly past the end and one that
    // starts at 48000 wholly. One that ends exactly at the end gets no note.
    if (to > timeline.length())
      err << "plughost: note: the plot at " << p.path << " shows "
          << fixed(static_cast<double>(from) / rate, 3) << " s to "
          << fixed(static_cast<double>(to) / rate, 3) << " s, "
          << (from >= timeline.length() ? "wholly" : "partly") << " past the end of the render at "
          << fixed(static_cast<double>(timeline.length()) / rate, 3)
          << " s: " << (from >= timeline.length() ? "it is empty" : "that part of it is empty")
          << "\n";
  }
  for (const auto& [node, pin] : graph.unfedTextInputs(kMatrixInputPin))
    err << "plughost: note: the \"" << pin << "\" of \"" << node->name()
        << "\" is wired to nothing and given no value: it gets no matrix, so every route has gain 0 "
           "and its outputs are silent\n";
  for (const auto& node : graph.modules())
    if (node->droppedStatuses() > 0)
      err << "plughost: note: " << node->droppedStatuses() << " pin statuses for the inputs of \""
          << node->name() << "\" came while " << ModuleNode::kMaxQueuedStatuses
          << " were waiting to be delivered and were dropped (the latest first)\n";
  if (graph.undeliveredWrites() > 0)
    err << "plughost: note: " << graph.undeliveredWrites() << " panel writes came "
        << PatchGraph::kValueWireDepth
        << " wire deliveries deep and were kept in their pins without being carried on\n";
}

// Every picture is painted before any file is put in place, so a panel
// that cannot paint leaves no file of this render behind; the plots are
// drawn and the saved patch written with them.
void paintPictures(RenderOutputs& outputs, const Patch& patch, PatchGraph& graph,
                   std::ostream& err) {
  for (PanelOutput& p : outputs.panels) {
    // The graph is open by now, so the fitted size is known; this is the check that planPanels put
    // off.
    if (p.given->panelFit) checkPictureSize(patch, p, p.node->panel()->size);
    const std::optional<PanelPicture> picture = paintPanel(*p.node->panel(), p.scale);
    if (!picture) p.file->fail("no bitmap to paint into");
    // Skipping leaves write false, so putInPlace passes this file over. A picture named in the
    // patch is written even if it is blank.
    if (picture->drewNothing && !p.asked) {
      err << "plughost: note: the panel of \"" << p.node->name()
          << "\" draws nothing; no picture written (name it in /outputs/panels to have one)\n";
      continue;
    }
    const PanelSize size = p.node->panel()->size;
    // Only a note: the picture is still written at the panel's own size, with the grid cut off
    // where it reaches past.
    if (const std::optional<PanelGrid> grid = panelGrid(*p.node)) {
      const PanelSize fit = grid->fit();
      if (fit.width > size.width || fit.height > size.height)
        err << "plughost: note: " << patch.file << ": at " << p.given->path << ": the "
            << grid->sources << " x " << grid->targets << " grid of \"" << p.node->name()
            << "\" needs " << fit.width << " x " << fit.height << " pixels and reaches past its "
            << size.width << " x " << size.height << " panel; \"panelSize\": \"fit\" (or ["
            << fit.width << ", " << fit.height << "]) shows all of it\n";
    }
    writePicture(*p.file, picture->image);
    p.write = true;
    // The size of the image itself; for a larger scale the unscaled panel size follows in
    // brackets.
    p.size = std::to_string(picture->image.width()) + " x " +
             std::to_string(picture->image.height()) + " pixels";
    if (p.scale > 1)
      p.size += " (" + std::to_string(size.width) + " x " + std::to_string(size.height) +
                " at scale " + std::to_string(p.scale) + ")";
  }
  for (PlotOutput& p : outputs.plots) writePicture(*p.file, p.plot->draw());
  if (outputs.saved) {
    // Text that is not valid UTF-8 gets replacement characters here; by default the JSON library
    // would throw, and the saved patch would be lost after a full render.
    const std::string text =
        graph.savedPatch().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    outputs.saved->write(text.data(), text.size());
  }
}

// Each file put in place, with a line that says what it holds.
void putInPlace(RenderOutputs& outputs, const RenderOptions& options, double seconds,
                std::ostream& out) {
  // Runs after paintPictures, so errors in painting or drawing have already ended the render by
  // now.
  for (WavOutput& w : outputs.wavs) {
    w.writer->finish();
    std::string names;
    for (const SignalTap& t : w.taps) names += (names.empty() ? "" : ", ") + t.label;
    out << "wrote " << w.path << ": " << w.taps.size()
        << (w.taps.size() == 1 ? " channel (" : " channels (") << names << "), "
        << formatName(w.given->bits) << ", " << fixed(seconds, 3) << " s\n";
  }
  for (PanelOutput& p : outputs.panels) {
    // Only pictures that paintPictures finished are committed and told of.
    if (!p.write) continue;
    p.file->commit();
    out << "wrote " << p.path << ": panel of \"" << p.node->name() << "\", " << p.size << "\n";
  }
  for (PlotOutput& p : outputs.plots) {
    p.file->commit();
    out << "wrote " << p.path << ": plot of " << p.taps.size()
        << (p.taps.size() == 1 ? " signal" : " signals") << "\n";
  }
  if (outputs.saved) {
    outputs.saved->commit();
    out << "wrote " << options.savePatch << ": the patch as it stands at the end\n";
  }
}

// Prints the overall speed and then a line per WAV channel. Plots and panels have no samples to
// sum up.
void printSummary(const RenderOutputs& outputs, int64_t length, double rate, double cpu,
                  std::ostream& out) {
  const double seconds = static_cast<double>(length) / rate;
  out << "summary: " << fixed(seconds, 3) << " s of audio at " << fixed(rate, 0) << " Hz in "
      << fixed(cpu, 3) << " s of CPU time";
  // The CPU time can read 0, for a very short render or where it cannot be had; no ratio is given
  // then. 10 s of audio in 0.5 s gives 20.0.
  if (cpu > 0.0) out << " (" << fixed(seconds / cpu, 1) << " audio seconds per CPU second)";
  out << "\n";
  for (const WavOutput& w : outputs.wavs)
    for (size_t c = 0; c < w.taps.size(); ++c)
      out << "  " << w.given->file << " channel " << c + 1 << " (" << w.taps[c].label
          << "): " << describe(w.summary[c], length) << "\n";
}

}  // namespace

// Runs the steps in their required order; errors come out as exceptions. The outputs are declared
// after the patch and the graph they point into, so they are destroyed first.
void renderPatch(const RenderOptions& options, std::ostream& out, std::ostream& err) {
  const Patch patch = readPatch(options);
  PatchGraph graph(patch, options.pluginDirs);
  const int64_t length = graph.timeline().length();
  const double rate = graph.timeline().sampleRate();

  RenderOutputs outputs = planOutputs(patch, graph, options);
  makeOutputFiles(outputs, options, rate, length);
  const double cpu = renderBlocks(graph, outputs, options.quiet, err);
  // Comes after the render, since the dropped statuses and undelivered writes are counted while it
  // runs.
  noteWhatDidNotRun(patch, graph, err);
  paintPictures(outputs, patch, graph, err);
  putInPlace(outputs, options, static_cast<double>(length) / rate, out);
  printSummary(outputs, length, rate, cpu, out);
}

}  // namespace plughost
