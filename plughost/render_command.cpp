/*
 * Renders a patch from start to end and writes what it asks for. Output names, signal taps, plot
 * ranges and most picture sizes are settled first, then the folder and the WAV writers are made,
 * and only then do the plug-ins open. One loop renders block by block and hands the same sample
 * pointers to the writers, the level sums and the plots. Files are finished, panels painted and
 * plots drawn after the loop, followed by the saved patch and the summary. A failure leaves as an
 * exception, so the steps after it do not run.
 */
#include "plughost/render_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "plughost/panel_grid.h"
#include "plughost/panel_picture.h"
#include "plughost/patch_graph.h"
#include "plughost/progress.h"
#include "plughost/signal_plot.h"
#include "plughost/wav_writer.h"

namespace plughost {

namespace fs = std::filesystem;

namespace {

// One WAV file while it is made. The given pointer refers into the patch held by renderPatch,
// which must outlive it.
struct WavOutput {
  const PatchWav* given;
  std::string path;
  std::vector<SignalTap> taps;
  std::unique_ptr<WavWriter> writer;
  // One entry for each tap, gathered over the entire render and read only by the summary.
  std::vector<double> peak, sumSquares;
};

struct PlotOutput {
  const PatchPlot* given;
  std::string path;
  std::vector<SignalTap> taps;
  std::unique_ptr<SignalPlot> plot;
};

struct PanelOutput {
  ModuleNode* node;
  const PatchModule* given;
  std::string path;
  int scale;
  bool asked;  // named in the patch's "panels"
  std::string entry;  // JSON path of the picture's entry
};

// Applies to width and height separately, after scaling: a panel 3000 pixels wide passes at scale
// 2 (6000) and is refused at scale 3 (9000).
constexpr int kMaxPictureSide = 8192;

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Silence has no logarithm, so zero is spelled out. A value of 0.5 gives -6.0 dBFS.
std::string decibels(double v) { return v > 0.0 ? fixed(20.0 * std::log10(v), 1) + " dBFS" : "-inf dBFS"; }

[[noreturn]] void cannotWrite(const std::string& path, const std::string& what) {
  throw ToolError(ExitStatus::OutputFailed, "cannot write " + what + " " + path);
}

// Any count other than 32 or 24 is named as 16-bit.
const char* formatName(int bits) {
  return bits == 32 ? "32-bit float" : (bits == 24 ? "24-bit integer" : "16-bit integer");
}

}  // namespace

void renderPatch(const RenderOptions& options, std::ostream& out, std::ostream& err) {
  Patch read = readPatchFile(options.patchFile);
  // Overrides go in before the graph is built, so the graph and every check below see the final
  // values.
  applyOverrides(read, options.overrides);
  // Constant from here on: the output records keep pointers to its elements, which a growing
  // vector would leave dangling.
  const Patch patch = std::move(read);
  PatchGraph graph(patch, options.pluginDirs);
  const TransportTimeline& timeline = graph.timeline();
  const int64_t length = timeline.length();
  const double rate = timeline.sampleRate();
  const fs::path dir(options.outputDir);
  auto outputPath = [&](const std::string& name) { return (dir / name).generic_string(); };

  std::vector<WavOutput> wavs;
  for (const PatchWav& w : patch.wavs) {
    WavOutput o{&w, outputPath(w.file), {}, nullptr, {}, {}};
    for (const PinRef& ref : w.signals) o.taps.push_back(graph.tap(ref));
    // WAV sizes are 32-bit fields. The limit stays 256 bytes below 4 GiB, which leaves room for
    // headers. Two 32-bit channels at 48 kHz take 384,000 bytes a second and reach it after about
    // 11,184 seconds.
    if (WavWriter::dataBytes(static_cast<uint64_t>(length), static_cast<int>(o.taps.size()), w.bits) > 0xFFFFFF00u)
      throw PatchError(patch.file, w.path, "expected a file under 4 GiB: fewer channels or a shorter length");
    o.peak.assign(o.taps.size(), 0.0);
    o.sumSquares.assign(o.taps.size(), 0.0);
    wavs.push_back(std::move(o));
  }
  std::vector<PlotOutput> plots;
  for (const PatchPlot& p : patch.plots) {
    PlotOutput o{&p, outputPath(p.file), {}, nullptr};
    std::vector<std::string> labels;
    for (const PinRef& ref : p.signals) {
      // Taps and labels grow together, because the plot matches signals to labels by index.
      o.taps.push_back(graph.tap(ref));
      labels.push_back(ref.text());
    }
    // A missing end stands for that end of the render. The range excludes "to", so equal ends
    // would hold no sample and are refused. Columns past the end of the render stay empty.
    const int64_t from = p.from ? timeline.toSample(*p.from) : 0;
    const int64_t to = p.to ? timeline.toSample(*p.to) : length;
    if (to <= from) throw PatchError(patch.file, p.path, "expected \"to\" after \"from\"");
    o.plot = std::make_unique<SignalPlot>(labels, from, to, p.width, p.height, rate);
    plots.push_back(std::move(o));
  }
  std::vector<PanelOutput> panels;
  auto checkPictureSize = [&](const PanelOutput& o, PanelSize size) {
    // Multiplied in 64 bits, so that a large scale cannot overflow before it is compared.
    if (int64_t{size.width} * o.scale > kMaxPictureSide || int64_t{size.height} * o.scale > kMaxPictureSide)
      throw PatchError(patch.file, o.entry,
                       "the panel of \"" + o.node->name() + "\" is " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " pixels; expected a \"scale\" that keeps its picture within " +
                           std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide));
  };
  auto givenModule = [&](const ModuleNode& node) {
    for (const PatchModule& m : patch.modules)
      if (m.name == node.name()) return &m;
    return &patch.modules.front();  // not reached: every node comes from the patch
  };
  auto panelOutput = [&](ModuleNode& node, const std::string& file, std::optional<int> scale, bool asked,
                         const std::string& path) {
    const PatchModule* m = givenModule(node);
    const bool sized = m->panelSize || m->panelFit;
    // A scale given in the patch wins. A panel with its own size or a fitted one is otherwise
    // drawn pixel for pixel, and the rest at kDefaultPanelScale.
    PanelOutput o{&node, m, outputPath(file), scale ? *scale : (sized ? 1 : kDefaultPanelScale), asked};
    o.entry = path;
    // A fitted size is known once the panel has opened; it is checked then.
    if (!m->panelFit) checkPictureSize(o, node.panel()->size);
    panels.push_back(o);
  };
  // A list in the patch, even an empty one, replaces the automatic choice. Without it each module
  // with a panel gets a picture named after it, marked as not asked for.
  if (patch.panels) {
    for (const PatchPanelPicture& p : *patch.panels) {
      ModuleNode& node = graph.module(p.module);
      if (!node.panel()) throw PatchError(patch.file, p.path, "module \"" + p.module + "\" has no panel part");
      panelOutput(node, p.file, p.scale, true, p.path);
    }
  } else {
    for (const auto& node : graph.modules())
      if (node->panel()) panelOutput(*node, node->name() + "-panel.png", std::nullopt, false, givenModule(*node)->path);
  }
  // A folder that already exists is not an error here.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ToolError(ExitStatus::OutputFailed, "cannot make the output folder " + dir.generic_string() + ": " + ec.message());
  // Opened before the plug-ins, so that a path that cannot be written fails before any rendering
  // is done.
  for (WavOutput& w : wavs) {
    w.writer = std::make_unique<WavWriter>(w.path, static_cast<int>(w.taps.size()), static_cast<int>(std::lround(rate)), w.given->bits);
    if (!w.writer->ok()) cannotWrite(w.path, "the WAV file");
  }

  // The CPU time includes opening the plug-ins but not painting the pictures.
  const double cpuStart = cpuSeconds();
  graph.open();
  TransportCursor cursor(timeline);
  // Shown only for renders longer than one second of audio, and only on a terminal, so redirected
  // output stays free of it.
  ProgressBar progress(err, length, !options.quiet && length > static_cast<int64_t>(rate) && standardErrorIsTerminal());
  std::vector<const float*> channels;
  for (int64_t done = 0; done < length;) {
    // The last block may be short: 1000 samples in blocks of 256 give 256, 256, 256 and 232.
    const int count = static_cast<int>(std::min<int64_t>(graph.blockSize(), length - done));
    // Actions run before the block is rendered, so their effect is in place for it.
    graph.runActionsDue(done);
    const std::vector<TransportSegment> transport = cursor.nextBlock(count);
    graph.renderBlock(count, transport);
    for (WavOutput& w : wavs) {
      channels.clear();
      for (size_t c = 0; c < w.taps.size(); ++c) {
        // Fetched again after every renderBlock; the pointers are not carried over from one block
        // to the next.
        const float* s = graph.samples(w.taps[c]);
        channels.push_back(s);
        for (int i = 0; i < count; ++i) {
          const double v = s[i];
          w.peak[c] = std::max(w.peak[c], std::fabs(v));
          w.sumSquares[c] += v * v;
        }
      }
      w.writer->write(channels, count);
    }
    for (PlotOutput& p : plots) {
      channels.clear();
      for (const SignalTap& t : p.taps) channels.push_back(graph.samples(t));
      p.plot->add(done, count, channels, transport);
    }
    done += count;
    progress.update(done);
  }
  progress.finish();
  const double cpu = cpuSeconds() - cpuStart;

  // Blocks cover samples 0 to length - 1, so an action exactly at the length has not run either.
  for (const PatchAction& a : patch.actions)
    if (timeline.toSample(a.at) >= length)
      err << "plughost: note: the action at " << a.path << " falls after the end of the render and did not run\n";
  for (const std::string& note : graph.notes()) err << "plughost: note: " << note << "\n";
  if (graph.undeliveredWrites() > 0)
    err << "plughost: note: " << graph.undeliveredWrites() << " panel writes came " << PatchGraph::kValueWireDepth
        << " wire deliveries deep and were kept in their pins without being carried on\n";

  const double seconds = static_cast<double>(length) / rate;
  for (WavOutput& w : wavs) {
    // A file is announced only after finish() has succeeded.
    if (!w.writer->finish()) cannotWrite(w.path, "the WAV file");
    std::string names;
    for (const SignalTap& t : w.taps) names += (names.empty() ? "" : ", ") + t.label;
    out << "wrote " << w.path << ": " << w.taps.size() << (w.taps.size() == 1 ? " channel (" : " channels (")
        << names << "), " << formatName(w.given->bits) << ", " << fixed(seconds, 3) << " s\n";
  }
  for (const PanelOutput& p : panels) {
    // A fitted panel has its size now that the graph is open, so the check put off earlier is made
    // here, before painting.
    if (p.given->panelFit) checkPictureSize(p, p.node->panel()->size);
    const std::optional<PanelPicture> picture = paintPanel(*p.node->panel(), p.scale);
    if (!picture) cannotWrite(p.path, "the panel picture (no bitmap to paint into)");
    // A blank panel is dropped only when it was picked automatically; one named in the patch is
    // written even if blank.
    if (picture->drewNothing && !p.asked) {
      err << "plughost: note: the panel of \"" << p.node->name()
          << "\" draws nothing; no picture written (name it in /outputs/panels to have one)\n";
      continue;
    }
    const PanelSize size = p.node->panel()->size;
    if (const std::optional<PanelGrid> grid = panelGrid(*p.node)) {
      const PanelSize fit = grid->fit();
      // Too small a panel only earns a note; its picture is still written.
      if (fit.width > size.width || fit.height > size.height)
        err << "plughost: note: " << patch.file << ": at " << p.given->path << ": the " << grid->sources << " x "
            << grid->targets << " grid of \"" << p.node->name() << "\" needs " << fit.width << " x " << fit.height
            << " pixels and reaches past its " << size.width << " x " << size.height
            << " panel; \"panelSize\": \"fit\" (or [" << fit.width << ", " << fit.height << "]) shows all of it\n";
    }
    if (!writePng(p.path, picture->image)) cannotWrite(p.path, "the panel picture");
    out << "wrote " << p.path << ": panel of \"" << p.node->name() << "\", " << picture->image.width() << " x "
        << picture->image.height() << " pixels";
    if (p.scale > 1) out << " (" << size.width << " x " << size.height << " at scale " << p.scale << ")";
    out << "\n";
  }
  for (const PlotOutput& p : plots) {
    const RasterImage picture = p.plot->draw();
    if (!writePng(p.path, picture)) cannotWrite(p.path, "the plot");
    out << "wrote " << p.path << ": plot of " << p.taps.size() << (p.taps.size() == 1 ? " signal" : " signals") << "\n";
  }
  if (!options.savePatch.empty()) {
    std::ofstream saved(options.savePatch, std::ios::binary | std::ios::trunc);
    // Text that is not valid UTF-8 gets replacement characters; by default dump() would throw.
    saved << graph.savedPatch().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    // Closed before the test, since buffered data may reach the disk only now and a full disk
    // would otherwise go unnoticed.
    saved.close();
    if (saved.fail()) cannotWrite(options.savePatch, "the saved patch");
    out << "wrote " << options.savePatch << ": the patch as it stands at the end\n";
  }

  out << "summary: " << fixed(seconds, 3) << " s of audio at " << fixed(rate, 0) << " Hz in " << fixed(cpu, 3)
      << " s of CPU time";
  // Left out when the clock shows no time, which would divide by zero. Ten seconds of audio in 0.5
  // s of CPU time gives 20.0.
  if (cpu > 0.0) out << " (" << fixed(seconds / cpu, 1) << " audio seconds per CPU second)";
  out << "\n";
  for (const WavOutput& w : wavs)
    for (size_t c = 0; c < w.taps.size(); ++c) {
      // The length counts samples per channel. A full-scale sine gives about 0.7071, or -3.0 dBFS.
      const double rms = std::sqrt(w.sumSquares[c] / static_cast<double>(length));
      out << "  " << w.given->file << " channel " << c + 1 << " (" << w.taps[c].label << "): peak " << fixed(w.peak[c], 4)
          << " (" << decibels(w.peak[c]) << "), RMS " << fixed(rms, 4) << " (" << decibels(rms) << ")\n";
    }
}

}  // namespace plughost
