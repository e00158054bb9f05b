#include "plughost/play/play_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "plughost/patch/file_names.h"
#include "plughost/play/audio_output.h"
#include "plughost/play/live_patch.h"
#include "plughost/play/panel_window.h"
#include "plughost/output/progress.h"
#include "plughost/output/output_file.h"
#include "plughost/play/sample_ring.h"
#include "plughost/output/wav_writer.h"

namespace plughost {

namespace {

using Clock = std::chrono::steady_clock;

// The render thread keeps this much audio ahead of the device: enough to
// ride out a repaint or a busy moment, little enough that a drag is heard
// at once. Whole blocks, at least two.
constexpr double kLatencySeconds = 0.040;
// A device that takes audio this much faster than the clock does not keep
// time (ALSA's null device, for one); play then keeps the time by the clock.
constexpr double kFastDevice = 1.25;
// What the recording's ring holds before the main thread writes it out.
constexpr double kRecordRingSeconds = 4.0;

// Ctrl+C, and the signals that end a program from outside (`timeout`, a
// closed terminal): play ends as it does at --for, the recording and the
// patch written.
volatile std::sig_atomic_t interrupted = 0;
// How many have come: the save at the end, waiting for a FIFO's reader,
// gives up at the next one.
volatile std::sig_atomic_t interruptions = 0;
extern "C" void onInterrupt(int signal) {
  interrupted = signal;
  interruptions = interruptions + 1;
}

// Held while play runs, from before it says it is playing (a signal that
// comes as soon as that is read ends play as any later one does), and for
// good once a signal has ended it.
class EndingSignals {
 public:
  EndingSignals();
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

 private:
  void (*previous_[3])(int);
};

struct EndingSignal {
  int number;
  const char* name;  // how play says it ended
};
const EndingSignal kEndingSignals[] = {
    {SIGINT, "Ctrl+C"},
    {SIGTERM, "SIGTERM"},
#if defined(SIGHUP)
    {SIGHUP, "SIGHUP"},
#endif
};

EndingSignals::EndingSignals() {
  interrupted = 0;
  for (size_t k = 0; k < std::size(kEndingSignals); ++k)
    previous_[k] = std::signal(kEndingSignals[k].number, onInterrupt);
}

EndingSignals::~EndingSignals() {
  // A signal that ended play may come again: sent to the process group, it
  // reached play and its watcher, which passes it on as well, perhaps only
  // now. That copy must not end the finished play by the default action.
  if (interrupted != 0) return;
  for (size_t k = 0; k < std::size(kEndingSignals); ++k)
    std::signal(kEndingSignals[k].number, previous_[k]);
}

// Whole or not at all, as render writes it. A FIFO's reader is waited for
// while `keepWaiting` says so.
void writeSavedPatch(const Json& saved, const std::string& file,
                     const std::function<bool()>& keepWaiting) {
  OutputFile out(file, "the saved patch", false, keepWaiting);
  const std::string text =
      saved.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  out.write(text.data(), text.size());
  out.commit();
}

// Whether the file system takes two names for one file (another spelling,
// a link to it).
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  auto key = [](const std::string& name) {
    std::error_code failed;
    const fs::path full = fs::absolute(name, failed);
    return sameFileKey((failed ? fs::path(name) : full).lexically_normal().generic_string());
  };
  return key(a) == key(b);
}

// One file for two outputs keeps only the one written last; a recording
// over the patch destroys it.
void checkOutputFiles(const PlayOptions& options) {
  if (!options.record.empty() && sameFile(options.record, options.patchFile))
    throw tool::ToolError(tool::ExitStatus::Usage,
                          "--record: expected a file name of its own; " +
                              quotedName(options.record) +
                              " is the patch being played, which it would replace");
  if (!options.record.empty() && !options.savePatch.empty() &&
      sameFile(options.record, options.savePatch))
    throw tool::ToolError(tool::ExitStatus::Usage,
                          "--save-patch: expected a file name of its own; " +
                              quotedName(options.savePatch) + " is the file --record writes");
}

// Saving the edits back into the patch keeps all it holds but its actions
// (their effect is in the pins), so a patch with actions is refused as render
// refuses it; one without them may be edited in place.
void checkSavedOverPatch(const PlayOptions& options, const Patch& patch) {
  if (options.savePatch.empty() || patch.actions.empty() ||
      !sameFile(options.savePatch, options.patchFile))
    return;
  const size_t n = patch.actions.size();
  throw tool::ToolError(tool::ExitStatus::Usage,
                        "--save-patch: expected a file name of its own; " +
                            quotedName(options.savePatch) +
                            " is the patch being played, which it would replace without its " +
                            std::to_string(n) + (n == 1 ? " action" : " actions"));
}

// Nor may the recording or the saved patch replace a library the patch loads.
void checkLibrariesKept(const PlayOptions& options, const std::vector<std::string>& libraries) {
  const std::pair<const std::string*, const char*> outputs[] = {
      {&options.record, "--record"}, {&options.savePatch, "--save-patch"}};
  for (const auto& [file, option] : outputs)
    for (const std::string& library : libraries)
      if (!file->empty() && sameFile(*file, library))
        throw tool::ToolError(tool::ExitStatus::Usage,
                              std::string(option) + ": expected a file name of its own; " +
                                  quotedName(*file) +
                                  " is a library the patch loads, which it would replace");
}

// A device or a FIFO, which the saved patch is written into as it stands.
// Such a name is not tried before play: a FIFO would wait there for its
// reader, then give it nothing, and the real save wait for another.
bool writtenInPlace(const std::string& name) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::symlink_status(name, ec).type();
  return type == std::filesystem::file_type::character ||
         type == std::filesystem::file_type::block || type == std::filesystem::file_type::fifo;
}

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::vector<SignalTap> listenedSignals(const PlayOptions& options, const Patch& patch,
                                       const PatchGraph& graph, std::ostream& err) {
  std::vector<SignalTap> taps;
  if (!options.listen.empty()) {
    if (options.listen.size() > 2)
      throw tool::ToolError(tool::ExitStatus::Usage,
                            "--listen: expected one or two signals (mono or stereo), got " +
                                std::to_string(options.listen.size()));
    for (const std::string& text : options.listen) {
      const size_t dot = text.find('.');
      if (dot == std::string::npos)
        throw tool::ToolError(tool::ExitStatus::Usage,
                              "--listen: \"" + text + "\": expected \"module.pin\"");
      taps.push_back(graph.tap(PinRef{text.substr(0, dot), text.substr(dot + 1), "--listen"}));
    }
    return taps;
  }
  if (patch.wavs.empty()) {
    err << "plughost: note: " << patch.file
        << " has no WAV output and no --listen names signals; playing silence\n";
    return taps;
  }
  const PatchWav& first = patch.wavs.front();
  for (size_t k = 0; k < first.signals.size() && k < 2; ++k)
    taps.push_back(graph.tap(first.signals[k]));
  if (first.signals.size() > 2)
    err << "plughost: note: listening to the first two of the " << first.signals.size()
        << " signals of " << first.path << "; --listen chooses others\n";
  return taps;
}

// How busy the render thread is: time spent rendering over the audio time
// rendered, over the last half second.
class LoadMeter {
 public:
  explicit LoadMeter(double rate) : rate_(rate) {}
  void add(Clock::duration busy, int frames) {
    busy_ += std::chrono::duration<double>(busy).count();
    frames_ += frames;
    if (frames_ < rate_ / 2) return;
    const double load = busy_ / (frames_ / rate_);
    now_.store(load, std::memory_order_relaxed);
    peak_.store(std::max(peak_.load(std::memory_order_relaxed), load), std::memory_order_relaxed);
    totalBusy_ += busy_;
    totalFrames_ += frames_;
    busy_ = 0.0;
    frames_ = 0;
  }
  double now() const { return now_.load(std::memory_order_relaxed); }
  double peak() const { return peak_.load(std::memory_order_relaxed); }
  double mean() const { return totalFrames_ > 0 ? totalBusy_ / (totalFrames_ / rate_) : now(); }

 private:
  double rate_;
  double busy_ = 0.0, totalBusy_ = 0.0;
  double frames_ = 0, totalFrames_ = 0;
  std::atomic<double> now_{0.0}, peak_{0.0};
};

// The render thread: blocks of the live patch to the output, paced by the
// device (or by the clock when there is none, or when the device does not
// keep time), copied into the recording's ring.
class Player {
 public:
  Player(LivePatch& live, std::unique_ptr<AudioOutput> device, int latency, int64_t limit,
         SampleRing* record)
      : live_(live),
        device_(std::move(device)),
        rate_(static_cast<int>(std::lround(live.graph().timeline().sampleRate()))),
        block_(live.graph().blockSize()),
        latency_(latency),
        limit_(limit),
        record_(record),
        load_(live.graph().timeline().sampleRate()),
        frames_(static_cast<size_t>(block_) * static_cast<size_t>(std::max(live.channels(), 1))) {
    if (!device_) {
      clock_ = std::make_unique<ClockOutput>(rate_);
      clockPaced_ = true;
    }
  }

  ~Player() { stop(); }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool finished() const { return finished_; }
  // What ended the render thread early: a plug-in's fault (named as render
  // names it) or a fault of plughost; null if nothing did.
  std::exception_ptr failure() const { return failure_; }
  // Any thread: the render thread alone touches the pacers, and tells
  // these after every block.
  bool clockPaced() const { return clockPaced_; }
  int64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  int64_t recordLost() const { return recordLost_; }
  const LoadMeter& load() const { return load_; }
  std::atomic<bool> deviceTooFast{false};

 private:
  AudioOutput& pacer() { return clock_ ? *clock_ : *device_; }

  void run() {
    try {
      const auto start = Clock::now();
      while (!stopping_ && written_ < limit_) {
        if (device_ && !clock_) {
          const double clockFrames =
              std::chrono::duration<double>(Clock::now() - start).count() * rate_;
          if (static_cast<double>(device_->framesPlayed()) >
              clockFrames * kFastDevice + latency_ + rate_ / 4) {
            clock_ = std::make_unique<ClockOutput>(rate_, written_ - latency_, written_);
            clockPaced_ = true;
            deviceTooFast = true;
          }
        }
        if (written_ + block_ > pacer().framesPlayed() + latency_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        renderOne();
      }
      // Edits made up to the stop are heard in one last block.
      if (stopping_ && written_ < limit_) renderOne();
    } catch (...) {
      failure_ = std::current_exception();
    }
    finished_ = true;
  }

  void renderOne() {
    const auto begun = Clock::now();
    int count = live_.renderBlock(frames_.data());
    load_.add(Clock::now() - begun, count);
    count = static_cast<int>(std::min<int64_t>(count, limit_ - written_));
    if (device_) device_->write(frames_.data(), count);
    if (clock_) clock_->write(frames_.data(), count);
    underruns_.store(pacer().underruns(), std::memory_order_relaxed);
    const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(live_.channels());
    if (record_ && record_->push(frames_.data(), samples) < samples) ++recordLost_;
    written_ += count;
  }

  LivePatch& live_;
  std::unique_ptr<AudioOutput> device_, clock_;
  int rate_, block_, latency_;
  int64_t limit_;
  SampleRing* record_;
  LoadMeter load_;
  std::vector<float> frames_;
  int64_t written_ = 0;
  std::atomic<int64_t> recordLost_{0}, underruns_{0};
  std::atomic<bool> clockPaced_{false};
  std::atomic<bool> stopping_{false}, finished_{false};
  std::exception_ptr failure_;
  std::thread thread_;
};

// The recording: written from the render thread's ring by a thread of its
// own, because the window thread may be held up by the window system (wine
// without a window manager waits seconds for a closed window to go).
class Recording {
 public:
  Recording(const std::string& path, int channels, int rate)
      : path_(path),
        channels_(channels),
        writer_(path, channels, rate, 32),
        ring_(static_cast<size_t>(kRecordRingSeconds * rate) * static_cast<size_t>(channels)),
        interleaved_(4096 * static_cast<size_t>(channels)),
        split_(static_cast<size_t>(channels)) {}
  ~Recording() { stopWriting(); }
  SampleRing& ring() { return ring_; }
  void startWriting() {
    writing_ = std::thread([this] {
      while (!stop_) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void stopWriting() {
    stop_ = true;
    if (writing_.joinable()) writing_.join();
  }
  void drain() {
    for (size_t got; (got = ring_.pop(interleaved_.data(), interleaved_.size())) > 0;) {
      const int frames = static_cast<int>(got / static_cast<size_t>(channels_));
      std::vector<const float*> channels;
      for (int c = 0; c < channels_; ++c) {
        split_[c].resize(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
          split_[c][i] = interleaved_[static_cast<size_t>(i * channels_ + c)];
        channels.push_back(split_[c].data());
      }
      writer_.write(channels, frames);
      frames_ += frames;
    }
    if (error_ == 0) error_ = writer_.error();
  }
  void finish() {
    stopWriting();
    drain();
    writer_.finish();
  }
  int64_t frames() const { return frames_; }
  // Any thread: the errno of the first write that failed, 0 while none has.
  int error() const { return error_; }

 private:
  std::string path_;
  int channels_;
  WavWriter writer_;
  SampleRing ring_;
  std::vector<float> interleaved_;
  std::vector<std::vector<float>> split_;
  int64_t frames_ = 0;
  std::atomic<int> error_{0};
  std::atomic<bool> stop_{false};
  std::thread writing_;
};

void statusLine(std::ostream& err, const LivePatch& live, const Player& player) {
  const double beats = live.beatPosition();
  const double bar = std::floor(beats / 4.0);
  err << "\rplay: bar " << static_cast<long long>(bar) + 1 << " beat "
      << fixed(beats - bar * 4.0 + 1.0, 2) << "  " << fixed(live.tempo(), 1)
      << " bpm  audio thread load " << fixed(player.load().now() * 100.0, 1) << " %  underruns "
      << player.underruns() << "   " << std::flush;
}

}  // namespace

void playPatch(const PlayOptions& options, std::ostream& out, std::ostream& err) {
  checkOutputFiles(options);
  const Patch patch = readPatchFile(options.patchFile);
  checkSavedOverPatch(options, patch);
  PatchGraph graph(patch, options.pluginDirs);
  checkLibrariesKept(options, graph.libraryFiles());
  const double rate = graph.timeline().sampleRate();
  const int block = graph.blockSize();
  if (options.seconds &&
      !(*options.seconds > 0.0 && *options.seconds <= TransportTimeline::kMaxSeconds))
    throw tool::ToolError(tool::ExitStatus::Usage,
                          "--for: expected a number of seconds above 0 and at most 3600");
  int64_t limit = static_cast<int64_t>(
      std::llround((options.seconds ? *options.seconds : TransportTimeline::kMaxSeconds) * rate));

  LivePatch live(graph, listenedSignals(options, patch, graph, err));
  std::unique_ptr<Recording> recording;
  // Play without --for stops where the recording is full.
  bool stopsFull = false;
  if (!options.record.empty()) {
    if (live.channels() == 0)
      throw tool::ToolError(tool::ExitStatus::Usage,
                            "--record: no signal is listened to; --listen names the signals");
    const auto longest = static_cast<int64_t>(WavWriter::maxFrames(live.channels(), 32));
    if (options.seconds && limit > longest)
      throw tool::ToolError(tool::ExitStatus::Usage,
                            "--record: a WAV file holds under 4 GiB of samples: at most " +
                                fixed(static_cast<double>(longest) / rate, 3) + " s of " +
                                std::to_string(live.channels()) + " channels of 32-bit float at " +
                                fixed(rate, 0) + " Hz; expected a shorter --for");
    if (limit > longest) {
      limit = longest;
      stopsFull = true;
    }
    recording = std::make_unique<Recording>(options.record, live.channels(),
                                            static_cast<int>(std::lround(rate)));
  }
  // Made and dropped at once (the recording's file is made and kept), so
  // that a folder that is not there is told before any edit, not after.
  if (!options.savePatch.empty() && !writtenInPlace(options.savePatch)) {
    const OutputFile tried(options.savePatch, "the saved patch");
  }
  std::vector<ModuleNode*> panels;
  for (const auto& node : graph.modules())
    if (node->panel()) panels.push_back(node.get());
  // No display is found out before anything opens.
  std::unique_ptr<PanelWindows> windows;
  if (!panels.empty()) windows = std::make_unique<PanelWindows>(live);

  const int latency =
      std::max(2, static_cast<int>(std::ceil(kLatencySeconds * rate / block))) * block;
  std::unique_ptr<AudioOutput> device;
  if (options.withDevice && live.channels() > 0) {
    std::string whyNot;
    device = openSoundOutput(static_cast<int>(std::lround(rate)), live.channels(), block, latency,
                             whyNot);
    if (!device)
      err << "plughost: note: no sound device (" << whyNot
          << "); playing without one, the clock keeps the time\n";
  }
  const std::string deviceName = device ? device->name() : ClockOutput(1).name();

  const EndingSignals endingSignals;
  live.open();
  for (ModuleNode* node : panels) windows->open(*node);
  std::string listened;
  for (const SignalTap& t : live.listened()) listened += (listened.empty() ? "" : ", ") + t.label;
  out << "playing " << patch.file << ": " << panels.size()
      << (panels.size() == 1 ? " panel window" : " panel windows") << "; listening to "
      << (listened.empty() ? "nothing" : listened) << " on " << deviceName << ", " << latency
      << " samples (" << fixed(latency / rate * 1000.0, 0) << " ms) ahead; "
      << (options.seconds
              ? "for " + fixed(*options.seconds, 3) + " s"
              : std::string("until Ctrl+C") + (panels.empty() ? "" : " or the last window closes") +
                    (stopsFull ? " (at most " + fixed(static_cast<double>(limit) / rate, 3) +
                                     " s, as much as a WAV file holds)"
                               : ""))
      << "\n"
      << std::flush;

  const bool showStatus = standardErrorIsTerminal();
  auto save = [&] {
    if (options.savePatch.empty()) {
      err << "plughost: note: Ctrl+S saves to the file --save-patch names; none was given\n";
      return;
    }
    // A save that fails is told and play goes on: ending it would lose the
    // recording and the edits; the save at the end tries again.
    try {
      // On the window thread: a FIFO no program reads yet is not waited for.
      writeSavedPatch(live.savedPatch(), options.savePatch, [] { return false; });
    } catch (const tool::ToolError& e) {
      err << (showStatus ? "\n" : "") << "plughost: note: Ctrl+S: " << e.what()
          << "; play goes on and saves again as it ends\n";
      return;
    }
    out << "saved " << options.savePatch << "\n" << std::flush;
  };
  if (windows) {
    windows->onSave = save;
    windows->onWindowDestroyed = [&](const ModuleNode& node) {
      err << (showStatus ? "\n" : "") << "plughost: note: another program destroyed the window of "
          << quotedName(node.name()) << "; taken as closed\n";
    };
  }

  Player player(live, std::move(device), latency, limit, recording ? &recording->ring() : nullptr);
  if (recording) recording->startWriting();
  player.start();
  auto lastStatus = Clock::now();
  bool toldTooFast = false, toldRecording = false;
  std::string ended = "--for";
  while (!player.finished()) {
    if (windows) {
      if (!windows->serve(10)) {
        ended = windows->displayLost() ? "the display went away" : "the last window closed";
        break;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (interrupted) {
      for (const EndingSignal& s : kEndingSignals)
        if (s.number == interrupted) ended = s.name;
      break;
    }
    // Told when it happens, so that play can be ended and the session
    // recorded again elsewhere; the exit gives the failure as well.
    if (recording && !toldRecording && (recording->error() != 0 || player.recordLost() > 0)) {
      toldRecording = true;
      err << (showStatus ? "\n" : "") << "plughost: note: the recording " << options.record
          << (recording->error() != 0
                  ? " cannot be written: " + std::generic_category().message(recording->error())
                  : std::string(" lost samples: the disk does not keep up"))
          << "; play goes on\n";
    }
    if (player.deviceTooFast && !toldTooFast) {
      toldTooFast = true;
      err << (showStatus ? "\n" : "") << "plughost: note: " << deviceName
          << " takes audio faster than real time; the clock keeps the time\n";
    }
    if (showStatus && Clock::now() - lastStatus > std::chrono::milliseconds(200)) {
      statusLine(err, live, player);
      lastStatus = Clock::now();
    }
  }
  player.stop();
  if (showStatus) err << "\n";
  const bool displayLost = windows && windows->displayLost();
  windows.reset();
  if (player.failure()) std::rethrow_exception(player.failure());
  if (player.finished() && ended == "--for" && live.samplesRendered() >= limit &&
      !options.seconds) {
    if (stopsFull) ended = "the recording was full";
    else err << "plughost: note: play stops after an hour, the longest render\n";
  }

  const int64_t played = std::min(live.samplesRendered(), limit);
  for (const PatchAction& a : patch.actions)
    if (graph.timeline().toSample(a.at) >= played)
      err << "plughost: note: the action at " << a.path
          << " falls after the end of play and did not run\n";
  // Each output is written whatever became of the other: the saved patch
  // holds edits that are nowhere else. The first failure gives the exit.
  std::vector<tool::ToolError> failures;
  auto attempt = [&](const auto& write) {
    try {
      write();
    } catch (const tool::ToolError& e) {
      failures.push_back(e);
    }
  };
  if (recording)
    attempt([&] {
      recording->finish();
      if (player.recordLost() > 0)
        throw tool::ToolError(
            tool::ExitStatus::OutputFailed,
            "the recording " + options.record + " lost samples: the disk did not keep up");
      out << "wrote " << options.record << ": " << live.channels()
          << (live.channels() == 1 ? " channel (" : " channels (") << listened
          << "), 32-bit float, " << fixed(recording->frames() / rate, 3) << " s\n";
    });
  if (!options.savePatch.empty())
    attempt([&] {
      // Until a reader comes or a signal gives the wait up.
      const std::sig_atomic_t seen = interruptions;
      writeSavedPatch(live.savedPatch(), options.savePatch,
                      [seen] { return interruptions == seen; });
      out << "wrote " << options.savePatch << ": the patch with its pins as play ended\n";
    });
  out << "played " << fixed(played / rate, 3) << " s (" << played << " samples at "
      << fixed(rate, 0) << " Hz) until " << ended << "; audio thread load "
      << fixed(player.load().mean() * 100.0, 1) << " % (peak "
      << fixed(player.load().peak() * 100.0, 1) << " %), " << player.underruns()
      << (player.underruns() == 1 ? " underrun" : " underruns")
      << (player.clockPaced() ? " (by the clock)" : "") << "\n";
  // A lost display ended play; the outputs it says were written come first.
  if (displayLost)
    failures.emplace_back(tool::ExitStatus::DisplayLost,
                          "the display went away while play ran (the X server ended, or it "
                          "closed play's connection); play ended there");
  if (failures.empty()) return;
  out << std::flush;
  for (size_t k = 1; k < failures.size(); ++k) err << "plughost: " << failures[k].what() << "\n";
  throw failures.front();
}

}  // namespace plughost
