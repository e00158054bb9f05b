/*
 * Runs a render in a second process, so that a plug-in that crashes or hangs takes down that
 * process and not the caller. The parent maps a temporary file as a shared slot, starts its own
 * executable with the slot's path and polls it. The child maps the same file and notes each
 * request into a plug-in there as it begins and ends. Once the child has ended, by itself or
 * killed for exceeding the time limit, the parent removes its temporary files and uses the last
 * noted request to say which plug-in was at work and to choose the exit status.
 */
#include "plughost/render_isolation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "plughost/cli.h"
#include "plughost/exit_status.h"
#include "plughost/output_file.h"
#include "validate/child_process.h"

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

// What the child shows its watcher. Written only by the child; the texts
// are read once the child has ended.
struct WatchSlot {
  // Filled in by the parent before the child starts; the child reads it once, to tie its life to
  // the parent's.
  std::atomic<int32_t> watcherPid;
  std::atomic<int32_t> childPid;
  // Compared only for being different, so wrapping around does no harm.
  std::atomic<uint32_t> progress;  // moves at every request's start and end
  std::atomic<int32_t> request;    // host::Request of the innermost call
  // Separates a child that returned from one that ended in the middle of its work, whatever its
  // exit code.
  std::atomic<int32_t> finished;   // 1 once the child's command has returned
  std::atomic<int32_t> status;     // its exit status then
  // Fixed arrays, because a pointer or string of one process means nothing in the other. Longer
  // texts are cut.
  char library[1024];
  char module[256];
};
// An atomic built on a lock would keep that lock in one process's memory, where the other could
// not see it.
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");

// The slot, mapped from a file both processes open.
class SharedSlot {
 public:
  // A failure leaves the slot null instead of throwing, so callers must test get() before use.
  explicit SharedSlot(const std::string& path) {
#if defined(_WIN32)
    // The sharing flags let the other process open the file while this one holds it.
    file_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    // Naming the slot's size makes an empty file grow to it.
    mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READWRITE, 0, sizeof(WatchSlot), nullptr);
    if (mapping_ == nullptr) return;
    slot_ = static_cast<WatchSlot*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(WatchSlot)));
#else
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return;
    // Growing an empty file fills it with zeros, so every field starts at zero. When the child
    // repeats the call the size is already right and nothing changes. Touching a mapped page past
    // the file's end would raise SIGBUS.
    if (ftruncate(fd, sizeof(WatchSlot)) == 0) {
      // A shared mapping makes writes visible to the other process, and it stays valid after the
      // descriptor is closed.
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
  // A copy would release the same mapping twice.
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

// Needs room for at least the closing zero. With room for 256 bytes, at most 255 of the text are
// kept.
void copyText(char* to, size_t room, const std::string& from) {
  const size_t n = std::min(room - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The child's side: every request into a plug-in is shown in the slot.
class SlotWatch : public host::RequestWatch {
 public:
  explicit SlotWatch(WatchSlot& slot) : slot_(slot) { open_.reserve(64); }

  // Keeps pointers to the caller's strings, so both must live until the matching leave(). Requests
  // can nest, hence the stack.
  void enter(const std::string& library, const std::string& module, host::Request r) override {
    open_.push_back({&library, &module, r});
    show(open_.back());
  }
  // Ending an inner request shows the outer one again: after entering A, then B, one leave() puts
  // A back in the slot. Progress moves here as well, so the outer request gets a fresh time
  // allowance.
  void leave() override {
    if (!open_.empty()) open_.pop_back();
    if (open_.empty()) {
      slot_.request = static_cast<int32_t>(host::Request::None);
      ++slot_.progress;
    } else {
      show(open_.back());
    }
  }

 private:
  struct Open {
    const std::string* library;
    const std::string* module;
    host::Request request;
  };
  void show(const Open& o) {
    // The texts change only when another instance is asked.
    if (*o.library != shownLibrary_ || *o.module != shownModule_) {
      shownLibrary_ = *o.library;
      shownModule_ = *o.module;
      copyText(slot_.library, sizeof slot_.library, shownLibrary_);
      copyText(slot_.module, sizeof slot_.module, shownModule_);
    }
    slot_.request = static_cast<int32_t>(o.request);
    // Moved last, so that a watcher who sees the new count also sees the request it belongs to.
    ++slot_.progress;
  }

  WatchSlot& slot_;
  std::vector<Open> open_;
  // Copies rather than pointers, because the strings shown last may be gone by the next
  // comparison.
  std::string shownLibrary_, shownModule_;
};

#if defined(_WIN32)
// Passes the exception code on as the process's exit code and ends at once, without running
// destructors.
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
  // If the parent cannot be opened, the child simply runs without this tie.
  if (watcher == nullptr) return;
  std::thread([watcher] {
    WaitForSingleObject(watcher, INFINITE);
    TerminateProcess(GetCurrentProcess(), 1);
  }).detach();
#else
  (void)watcherPid;
  // The kernel sends the signal when the thread that started the child ends, not only when the
  // whole parent process does.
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
// in the output folder and below it, and beside the saved patch.
void removeLeftovers(const RenderOptions& options, long childPid) {
  // Still zero when the child ended before it could store its number; there is then no name to
  // look for.
  if (childPid <= 0) return;
  const std::string suffix = ".plughost-" + std::to_string(childPid) + ".tmp";
  // The process number keeps files of other renders out. For child 4711,
  // ".take.wav.plughost-4711.tmp" matches. At least one character must stand between the dot and
  // the suffix.
  auto isLeftover = [&](const fs::path& p) {
    const std::string name = p.filename().string();
    return name.size() > suffix.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  std::error_code ec;
  // Collected first and removed afterwards, so the folders do not change while they are walked. An
  // error ends the walk, and what was found until then is still removed.
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(options.outputDir, ec), end; !ec && it != end; it.increment(ec))
    if (isLeftover(it->path())) found.push_back(it->path());
  if (!options.savePatch.empty()) {
    const fs::path saved(options.savePatch);
    // A bare file name has no parent path and stands for the current folder.
    const fs::path folder = saved.has_parent_path() ? saved.parent_path() : fs::path(".");
    ec.clear();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (isLeftover(it->path())) found.push_back(it->path());
  }
  for (const fs::path& p : found) fs::remove(p, ec);
}

// Drops trailing zeros: 10.0 becomes "10" and 0.5 stays "0.5".
std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

}  // namespace

// An empty library reads as "a plug-in" and an empty module is left out. Library "fx.so" and
// module "gain" begin the text with: fx.so: module "gain": during a
std::string pluginFailure(const std::string& library, const std::string& module, host::Request request,
                          const std::string& what) {
  std::string where = library.empty() ? std::string("a plug-in") : library;
  where += module.empty() ? ": " : ": module \"" + module + "\": ";
  return where + "during a " + host::requestName(request) + " request: " + what;
}

// Returns -1 when the arguments are not those of a render child. Otherwise they are the program,
// the marker, the slot's path and then the command.
int runRenderChild(int argc, const char* const* argv) {
  if (argc < 3 || std::strcmp(argv[1], kRenderChildArgument) != 0) return -1;
  SharedSlot shared(argv[2]);
  WatchSlot* slot = shared.get();
  if (slot == nullptr) return static_cast<int>(ExitStatus::Internal);
  // Stored first, so the parent can find temporary files even if the child ends early.
  slot->childPid = static_cast<int32_t>(currentProcessId());
  endWithTheWatcher(slot->watcherPid);
  endQuietlyOnCrash();
  SlotWatch watch(*slot);
  host::setRequestWatch(&watch);
  // Drops the marker and the slot's path, so the command line reads as if it had been started
  // directly.
  std::vector<const char*> args{argv[0]};
  for (int k = 3; k < argc; ++k) args.push_back(argv[k]);
  const int status = runCommandLine(static_cast<int>(args.size()), args.data(), std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  // The watch is local to this function and must be unhooked before it goes out of scope.
  host::setRequestWatch(nullptr);
  // Written before the finished flag, so a reader that sees the flag also sees the status.
  slot->status = status;
  slot->finished = 1;
  return status;
}

// Returns -1 when no child could be started; nothing has been rendered then.
int superviseRender(const RenderOptions& options, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err) {
  std::string slotPath;
  std::unique_ptr<SharedSlot> shared;
  std::unique_ptr<validate::ChildProcess> child;
  try {
    slotPath = validate::newTemporaryFile();
    shared = std::make_unique<SharedSlot>(slotPath);
    if (shared->get() == nullptr) throw std::runtime_error("cannot map " + slotPath);
    shared->get()->watcherPid = static_cast<int32_t>(currentProcessId());
    std::vector<std::string> childArgs{validate::currentExecutable(), kRenderChildArgument, slotPath};
    childArgs.insert(childArgs.end(), args.begin(), args.end());
    // Both processes write to the same streams, so text still buffered here would otherwise appear
    // after the child's.
    out.flush();
    err.flush();
    validate::ChildStreams streams;
    streams.shareStandardStreams = true;
    child = std::make_unique<validate::ChildProcess>(childArgs, streams);
  } catch (const std::exception&) {
    // The mapping is released before its file is removed.
    shared.reset();
    if (!slotPath.empty()) validate::removeFile(slotPath);
    return -1;
  }
  WatchSlot& slot = *shared->get();

  // The watchdog: a request that makes no progress for the time allowed is
  // a hang. The host's own work between requests is not timed.
  uint32_t seen = slot.progress;
  double since = validate::secondsNow();
  // Naps last 1, 2, 4, 8, 16 and then 20 ms: a short render is noticed quickly, and a long one is
  // polled cheaply.
  int nap = 1;
  bool hung = false;
  while (!child->poll()) {
    validate::sleepMilliseconds(nap);
    nap = std::min(nap * 2, 20);
    const uint32_t now = slot.progress;
    if (now != seen) {
      seen = now;
      since = validate::secondsNow();
    } else if (options.timeoutSeconds > 0 && slot.request != static_cast<int32_t>(host::Request::None) &&
               validate::secondsNow() - since > options.timeoutSeconds) {
      // The loop goes on until poll() sees the child end, so the slot is read only after that.
      child->kill();
      hung = true;
    }
  }
  removeLeftovers(options, slot.childPid);
  const auto request = static_cast<host::Request>(slot.request.load());
  // The bounded length holds even if the child ended halfway through a copy. These are copies
  // because the slot is unmapped below.
  const std::string library(slot.library, strnlen(slot.library, sizeof slot.library));
  const std::string module(slot.module, strnlen(slot.module, sizeof slot.module));
  const bool finished = slot.finished != 0;
  const int status = slot.status;
  shared.reset();
  validate::removeFile(slotPath);

  out.flush();
  if (hung) {
    err << "plughost: "
        << pluginFailure(library, module, request,
                         "did not return within " + seconds(options.timeoutSeconds) + " s (--timeout); the render was stopped")
        << "\n";
    return static_cast<int>(ExitStatus::PluginFailed);
  }
  // A child that returned gives its own exit code (a tool around it, such as
  // valgrind, may have changed it).
  if (finished) return child->exitCode() >= 0 ? child->exitCode() : status;
  // A negative exit code means the process did not exit by itself. A plug-in that calls exit()
  // gets the first wording.
  const std::string how = child->exitCode() >= 0 ? "ended the process with exit code " + std::to_string(child->exitCode())
                                                 : "crashed (" + child->howItEnded() + ")";
  // With no request open, no plug-in can be named, so the failure counts as the host's own.
  if (request != host::Request::None) {
    err << "plughost: " << pluginFailure(library, module, request, how) << "; the render was stopped\n";
    return static_cast<int>(ExitStatus::PluginFailed);
  }
  err << "plughost: internal error: the render process " << how << " between requests to plug-ins\n";
  return static_cast<int>(ExitStatus::Internal);
}

}  // namespace plughost
