#include "plughost/commands/render_isolation.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "plughost/commands/cli.h"
#include "tool/exit_status.h"
#include "plughost/output/output_file.h"
#include "tool/child_process.h"
#include "tool/interrupts.h"
#include "tool/watcher_guard.h"
#include "tool/temporary_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace plughost {

namespace fs = std::filesystem;

namespace {

// What one thread of the child shows its watcher: the innermost request it
// is making of a plug-in. Play makes requests from its audio thread and its
// window thread at once, so each thread has a record of its own.
struct ThreadRecord {
  std::atomic<uint32_t> progress;  // moves at every request's start and end
  std::atomic<int32_t> request;    // host::Request of the innermost call
  char library[1024];
  char module[256];
};
constexpr int kWatchedThreads = 4;  // further threads share the last record

// What the child shows its watcher. Written only by the child; the texts
// are read once the child has ended.
struct WatchSlot {
  std::atomic<int32_t> watcherPid;
  std::atomic<int32_t> childPid;
  std::atomic<int32_t> finished;  // 1 once the child's command has returned
  std::atomic<int32_t> status;    // its exit status then
  std::atomic<int32_t> threadsSeen;
  ThreadRecord threads[kWatchedThreads];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");

// The slot, mapped from a file both processes open. On Windows the
// watcher's open deletes the file once every handle to it is closed, so
// that a watcher ended outright leaves none behind either.
class SharedSlot {
 public:
  SharedSlot(const std::string& path, bool watcher) {
#if defined(_WIN32)
    file_ =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | (watcher ? FILE_FLAG_DELETE_ON_CLOSE : 0), nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READWRITE, 0, sizeof(WatchSlot), nullptr);
    if (mapping_ == nullptr) return;
    slot_ = static_cast<WatchSlot*>(
        MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(WatchSlot)));
#else
    (void)watcher;
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(WatchSlot)) == 0) {
      void* p = mmap(nullptr, sizeof(WatchSlot), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) slot_ = static_cast<WatchSlot*>(p);
    }
    ::close(fd);
#endif
  }
  ~SharedSlot() {
#if defined(_WIN32)
    if (slot_) UnmapViewOfFile(slot_);
    if (mapping_) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
#else
    if (slot_) munmap(slot_, sizeof(WatchSlot));
#endif
  }
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  WatchSlot* get() const { return slot_; }

 private:
  WatchSlot* slot_ = nullptr;
#if defined(_WIN32)
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
#endif
};

void copyText(char* to, size_t room, const std::string& from) {
  const size_t n = std::min(room - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The child's side: every request into a plug-in is shown in the record of
// the thread that makes it.
class SlotWatch : public host::RequestWatch {
 public:
  explicit SlotWatch(WatchSlot& slot) : slot_(slot) {}

  void enter(const std::string& library, const std::string& module, host::Request r) override {
    ThreadState& t = thread();
    t.open.push_back({&library, &module, r});
    show(t, t.open.back());
  }
  void leave() override {
    ThreadState& t = thread();
    if (!t.open.empty()) t.open.pop_back();
    if (t.open.empty()) {
      t.record->request = static_cast<int32_t>(host::Request::None);
      ++t.record->progress;
    } else {
      show(t, t.open.back());
    }
  }

 private:
  struct Open {
    const std::string* library;
    const std::string* module;
    host::Request request;
  };
  struct ThreadState {
    ThreadRecord* record = nullptr;
    std::vector<Open> open;
    std::string shownLibrary, shownModule;
  };
  // There is one watch in a process, so the state of each thread is the
  // thread's own.
  ThreadState& thread() {
    static thread_local ThreadState state;
    if (state.record == nullptr) {
      const int k = std::min(slot_.threadsSeen.fetch_add(1), kWatchedThreads - 1);
      state.record = &slot_.threads[k];
      state.open.reserve(64);
    }
    return state;
  }
  static void show(ThreadState& t, const Open& o) {
    // The texts change only when another instance is asked.
    if (*o.library != t.shownLibrary || *o.module != t.shownModule) {
      t.shownLibrary = *o.library;
      t.shownModule = *o.module;
      copyText(t.record->library, sizeof t.record->library, t.shownLibrary);
      copyText(t.record->module, sizeof t.record->module, t.shownModule);
    }
    t.record->request = static_cast<int32_t>(o.request);
    ++t.record->progress;
  }

  WatchSlot& slot_;
};

#if defined(_WIN32)
LONG WINAPI endWithTheException(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// The child ends with its watcher (stopped by a time limit, say) and never
// runs on alone.
void endWithTheWatcher(long watcherPid) {
#if defined(_WIN32)
  HANDLE watcher = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(watcherPid));
  if (watcher == nullptr) return;
  std::thread([watcher] {
    WaitForSingleObject(watcher, INFINITE);
    TerminateProcess(GetCurrentProcess(), 1);
  }).detach();
#else
  (void)watcherPid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

// A crash ends the child at once, with no dialog, debugger or core file:
// the watcher reports it.
void endQuietlyOnCrash() {
#if defined(_WIN32)
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&endWithTheException);
#else
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#endif
}

// The child's temporary output files ("." + name + ".plughost-PID.tmp")
// in the output folder and below it, and beside each single output file.
void removeLeftovers(const Supervision& watched, long childPid) {
  if (childPid <= 0) return;
  const std::string suffix = ".plughost-" + std::to_string(childPid) + ".tmp";
  auto isLeftover = [&](const fs::path& p) {
    const std::string name = p.filename().string();
    return name.size() > suffix.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  std::error_code ec;
  std::vector<fs::path> found;
  if (!watched.outputDir.empty())
    for (fs::recursive_directory_iterator it(watched.outputDir, ec), end; !ec && it != end;
         it.increment(ec))
      if (isLeftover(it->path())) found.push_back(it->path());
  for (const std::string& file : watched.outputFiles) {
    if (file.empty()) continue;
    const fs::path saved(file);
    const fs::path folder = saved.has_parent_path() ? saved.parent_path() : fs::path(".");
    ec.clear();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (isLeftover(it->path())) found.push_back(it->path());
  }
  for (const fs::path& p : found) fs::remove(p, ec);
}

// Where the watch slot may go when the temporary folder cannot take it:
// the folders the work writes into, those that are already there.
std::vector<std::string> slotFolders(const Supervision& watched) {
  std::vector<std::string> folders;
  auto add = [&](const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) folders.push_back(folder.string());
  };
  if (!watched.outputDir.empty()) add(watched.outputDir);
  for (const std::string& file : watched.outputFiles)
    if (!file.empty()) add(fs::path(file).has_parent_path() ? fs::path(file).parent_path() : ".");
  return folders;
}

struct Failure {
  std::string library, module;
  host::Request request;
};

Failure failureOf(const ThreadRecord& t) {
  return {std::string(t.library, strnlen(t.library, sizeof t.library)),
          std::string(t.module, strnlen(t.module, sizeof t.module)),
          static_cast<host::Request>(t.request.load())};
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

}  // namespace

std::string pluginFailure(const std::string& library, const std::string& module,
                          host::Request request, const std::string& what) {
  std::string where = library.empty() ? std::string("a plug-in") : library;
  where += module.empty() ? ": " : ": module \"" + module + "\": ";
  return where + "during a " + host::requestName(request) + " request: " + what;
}

int runRenderChild(int argc, const char* const* argv) {
  if (argc < 3 || std::strcmp(argv[1], kRenderChildArgument) != 0) return -1;
  SharedSlot shared(argv[2], false);
  WatchSlot* slot = shared.get();
  if (slot == nullptr) return tool::exitCode(tool::ExitStatus::Internal);
  slot->childPid = static_cast<int32_t>(currentProcessId());
  endWithTheWatcher(slot->watcherPid);
  endQuietlyOnCrash();
  // Play's child ends play itself on Ctrl+C (it saves what was played); any
  // other leaves it to its watcher, which ends it.
  if (argc < 4 || std::strcmp(argv[3], "play") != 0) tool::leaveInterruptsToTheWatcher();
  tool::guardTheWatcher();
  SlotWatch watch(*slot);
  host::setRequestWatch(&watch);
  std::vector<const char*> args{argv[0]};
  for (int k = 3; k < argc; ++k) args.push_back(argv[k]);
  const int status = finishStandardOutput(
      runCommandLine(static_cast<int>(args.size()), args.data(), std::cout, std::cerr), std::cerr);
  std::cerr.flush();
  host::setRequestWatch(nullptr);
  slot->status = status;
  slot->finished = 1;
  return status;
}

int supervise(const Supervision& watched, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
  std::string slotPath;
  std::unique_ptr<SharedSlot> shared;
  std::unique_ptr<tool::ChildProcess> child;
  try {
    slotPath = tool::newTemporaryFile(slotFolders(watched));
    shared = std::make_unique<SharedSlot>(slotPath, true);
    if (shared->get() == nullptr) throw std::runtime_error("cannot map " + slotPath);
    shared->get()->watcherPid = static_cast<int32_t>(currentProcessId());
    std::vector<std::string> childArgs{tool::currentExecutable(), kRenderChildArgument, slotPath};
    childArgs.insert(childArgs.end(), args.begin(), args.end());
    out.flush();
    err.flush();
    tool::ChildStreams streams;
    streams.shareStandardStreams = watched.capture.empty();
    streams.outputFile = watched.capture;
    child = std::make_unique<tool::ChildProcess>(childArgs, streams);
  } catch (const std::exception& e) {
    shared.reset();
    if (!slotPath.empty()) tool::removeFile(slotPath);
    err << "plughost: note: cannot start the watched " << watched.work << " process (" << e.what()
        << "); the " << watched.work << " runs in this process, without its watchdog\n";
    return -1;
  }
  WatchSlot& slot = *shared->get();
  tool::Interrupts interrupts(watched.passInterrupts);

  // The watchdog: a thread whose request makes no progress for the time
  // allowed is a hang. The host's own work between requests is not timed.
  uint32_t seen[kWatchedThreads];
  double since[kWatchedThreads];
  for (int k = 0; k < kWatchedThreads; ++k) {
    seen[k] = slot.threads[k].progress;
    since[k] = tool::secondsNow();
  }
  int nap = 1;
  int hungThread = -1;
  double looked = tool::secondsNow();
  while (!child->poll()) {
    tool::sleepMilliseconds(nap);
    nap = std::min(nap * 2, 20);
    if (interrupts.arrived() != 0 && !watched.passInterrupts) {
      child->kill();
      break;
    }
    interrupts.passOn(*child);
    // Stopped (Ctrl+Z, SIGSTOP), the watcher stood still with its child: that
    // time is no request's.
    const double now = tool::secondsNow();
    if (now - looked > 1.0)
      for (double& t : since) t += now - looked;
    looked = now;
    for (int k = 0; k < kWatchedThreads && hungThread < 0; ++k) {
      const ThreadRecord& t = slot.threads[k];
      const uint32_t now = t.progress;
      if (now != seen[k]) {
        seen[k] = now;
        since[k] = tool::secondsNow();
      } else if (watched.timeoutSeconds > 0 &&
                 t.request != static_cast<int32_t>(host::Request::None) &&
                 tool::secondsNow() - since[k] > watched.timeoutSeconds) {
        child->kill();
        hungThread = k;
      }
    }
  }
  removeLeftovers(watched, slot.childPid);
  std::vector<Failure> inside;  // the threads inside a request as the child ended
  for (int k = 0; k < kWatchedThreads; ++k)
    if (slot.threads[k].request != static_cast<int32_t>(host::Request::None) && k != hungThread)
      inside.push_back(failureOf(slot.threads[k]));
  const Failure hung = hungThread >= 0 ? failureOf(slot.threads[hungThread]) : Failure{};
  const bool finished = slot.finished != 0;
  const int status = slot.status;
  shared.reset();
  tool::removeFile(slotPath);

  out.flush();
  // Play that ended itself on the signal gives its own status.
  if (const int signal = interrupts.arrived();
      signal != 0 && !(watched.passInterrupts && finished)) {
    // info and list gather what is said here to word it themselves, after
    // this returns; this ends the process, so they have it said on
    // plughost's own standard error.
    std::ostream& said = watched.capture.empty() ? err : std::cerr;
    said << "plughost: the " << watched.work << " was interrupted (" << tool::signalName(signal)
         << ")"
         << (watched.passInterrupts || (watched.outputDir.empty() && watched.outputFiles.empty())
                 ? ""
                 : "; the files it had not finished were removed")
         << "\n";
    said.flush();
    // info's and list's report of a child that will not be read.
    for (const std::string& file : {watched.capture, watched.report})
      if (!file.empty()) tool::removeFile(file);
    tool::endBySignal(signal);
  }
  if (hungThread >= 0) {
    err << "plughost: "
        << pluginFailure(hung.library, hung.module, hung.request,
                         "did not return within " + seconds(watched.timeoutSeconds) +
                             " s (--timeout); the " + watched.work + " was stopped")
        << "\n";
    return tool::exitCode(tool::ExitStatus::PluginFailed);
  }
  // A child that returned gives its own exit code (a tool around it, such as
  // valgrind, may have changed it).
  if (finished) return child->exitCode() >= 0 ? child->exitCode() : status;
  const std::string how = child->exitCode() >= 0 ? "ended the process with exit code " +
                                                       std::to_string(child->exitCode())
                                                 : "crashed (" + child->howItEnded() + ")";
  if (!inside.empty()) {
    err << "plughost: "
        << pluginFailure(inside[0].library, inside[0].module, inside[0].request, how);
    // Another thread in a request at that moment may be the one at fault.
    for (size_t k = 1; k < inside.size(); ++k)
      err << " (another thread was then in a " << host::requestName(inside[k].request)
          << " request of "
          << (inside[k].library.empty() ? std::string("a plug-in") : inside[k].library)
          << (inside[k].module.empty() ? "" : ": module \"" + inside[k].module + "\"") << ")";
    err << "; the " << watched.work << " was stopped\n";
    return tool::exitCode(tool::ExitStatus::PluginFailed);
  }
  err << "plughost: internal error: the " << watched.work << " process " << how
      << " between requests to plug-ins\n";
  return tool::exitCode(tool::ExitStatus::Internal);
}

int superviseRender(const RenderOptions& options, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err) {
  return supervise(
      Supervision{options.timeoutSeconds, options.outputDir, {options.savePatch}, "render", false},
      args, out, err);
}

int supervisePlay(const PlayOptions& options, const std::vector<std::string>& args,
                  std::ostream& out, std::ostream& err) {
  return supervise(
      Supervision{options.timeoutSeconds, "", {options.record, options.savePatch}, "play", true},
      args, out, err);
}

}  // namespace plughost
