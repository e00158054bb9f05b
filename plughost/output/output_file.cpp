#include "plughost/output/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "tool/exit_status.h"

namespace plughost {

namespace fs = std::filesystem;

std::string temporaryOutputName(const std::string& finalPath, long pid) {
  const size_t slash = finalPath.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return finalPath.substr(0, nameStart) + "." + finalPath.substr(nameStart) + ".plughost-" +
         std::to_string(pid) + ".tmp";
}

long currentProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

bool isSymbolicLink(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
#endif
}

namespace {

#if defined(_WIN32)
// The errno the C runtime gives for the system's errors a create meets.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EINVAL;
  }
}

// Whether the system deletes the file when its last handle closes.
bool markForDeletion(int fd, bool deleteOnClose) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
  return SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                                    FileDispositionInfo, &disposition, sizeof disposition) != 0;
}
#endif

// A new file only: O_EXCL (CREATE_NEW) refuses an existing name, a link
// included. On Windows it is also marked for deletion, so that a process
// ended by TerminateProcess (or, under wine, by a signal) leaves none
// behind; commit() clears the mark. Natively the watcher removes what a
// killed render left.
int createFresh(const std::string& path, bool& marked) {
  marked = false;
#if defined(_WIN32)
  // Shared for reading and writing, as the C runtime's _open shares a file.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  // A file system that cannot mark it keeps it unmarked, as before.
  marked = markForDeletion(fd, true);
  return fd;
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

std::string reason(int error) { return std::generic_category().message(error); }

// The names of the temporary files being written, for a signal handler to
// remove: each slot holds one OutputFile's name while its file exists.
constexpr size_t kTemporarySlots = 4096;
std::atomic<const char*> temporaries[kTemporarySlots];

void noteTemporary(const std::string& path) {
  for (std::atomic<const char*>& slot : temporaries) {
    const char* none = nullptr;
    if (slot.compare_exchange_strong(none, path.c_str())) return;
  }
}

void forgetTemporary(const std::string& path) {
  for (std::atomic<const char*>& slot : temporaries) {
    const char* mine = path.c_str();
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

#if !defined(_WIN32)
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];
bool guarded = false;
char endingMessage[3][160];

void removeTemporariesAndEnd(int signal) {
  for (std::atomic<const char*>& slot : temporaries)
    if (const char* path = slot.load()) ::unlink(path);
  for (int k = 0; k < 3; ++k)
    if (kEndingSignals[k] == signal && ::write(2, endingMessage[k], std::strlen(endingMessage[k])))
      break;
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}
#endif

// The name as it stands, if it is a device or a FIFO to be written in place:
// its descriptor, else -1 (a regular file, nothing yet, a link: the
// temporary file and rename serve those). `why` says why it cannot be
// written, if it cannot.
int openInPlace(const std::string& path, bool mustSeek, const std::function<bool()>& keepWaiting,
                std::string& why) {
  auto cannotSeek = [](bool fifo) {
#if defined(_WIN32)
    const char* discard = "NUL";
#else
    const char* discard = "/dev/null";
#endif
    return std::string(fifo ? "it is a FIFO"
                            : "it is a device that cannot go back (a terminal, say)") +
           ", and this file is finished by going back in it; expected a file or a device such as " +
           discard;
  };
#if defined(_WIN32)
  // A device name (NUL, CON) or, under wine, a Unix node: the only way to
  // tell is to open it. Opening an existing file changes nothing in it. A
  // pipe with no reader fails at once: there is nothing to wait for.
  (void)keepWaiting;
  if (isSymbolicLink(path)) return -1;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    CloseHandle(h);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    why = reason(EMFILE);
    return -1;
  }
  if (mustSeek && (type != FILE_TYPE_CHAR || _lseek(fd, 0, SEEK_CUR) < 0)) {
    _close(fd);
    why = cannotSeek(type == FILE_TYPE_PIPE);
    return -1;
  }
  return fd;
#else
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::socket) {
    why = "it is a socket, which cannot be written as a file";
    return -1;
  }
  if (type != fs::file_type::character && type != fs::file_type::block &&
      type != fs::file_type::fifo)
    return -1;
  if (mustSeek && type == fs::file_type::fifo) {
    why = cannotSeek(true);
    return -1;
  }
  // No O_CREAT: if the node went away meanwhile, that is an error, not a
  // new regular file. A FIFO waits here for its reader, as a shell's
  // redirection does; a caller that must not hang asks not to wait, or
  // not for ever (an open that waits cannot be given up).
  int fd = -1;
  if (type != fs::file_type::fifo || !keepWaiting) {
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } else {
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0 &&
           errno == ENXIO && keepWaiting())
      usleep(20000);
    if (fd < 0 && errno == ENXIO) {
      why = "no program reads this FIFO";
      return -1;
    }
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd < 0) {
    why = reason(errno);
    return -1;
  }
  if (mustSeek && ::lseek(fd, 0, SEEK_CUR) < 0) {
    ::close(fd);
    why = cannotSeek(false);
    return -1;
  }
  return fd;
#endif
}

}  // namespace

OutputFile::OutputFile(std::string finalPath, std::string what, bool mustSeek,
                       const std::function<bool()>& keepWaiting)
    : final_(std::move(finalPath)),
      temporary_(temporaryOutputName(final_, currentProcessId())),
      what_(std::move(what)) {
  std::error_code ec;
  // A folder cannot be replaced by a file; a link to one can, so only the name itself counts.
  if (fs::symlink_status(final_, ec).type() == fs::file_type::directory)
    fail(reason(static_cast<int>(std::errc::is_a_directory)));
  std::string why;
  int fd = openInPlace(final_, mustSeek, keepWaiting, why);
  if (!why.empty()) fail(why);
  inPlace_ = fd >= 0;
  if (!inPlace_) {
    // A temporary file of ours left by an earlier process with this id.
    fs::remove(temporary_, ec);
    fd = createFresh(temporary_, markedForDeletion_);
    if (fd < 0) fail(reason(errno));
    noteTemporary(temporary_);
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
    discard();
    fail(reason(error));
  }
}

OutputFile::~OutputFile() {
  if (!committed_) discard();
}

void OutputFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::error_code ignored;
  if (!inPlace_) {
    fs::remove(temporary_, ignored);
    forgetTemporary(temporary_);
  }
}

void OutputFile::write(const void* bytes, size_t size) {
  if (error_ != 0 || size == 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, size, file_) != size) error_ = errno != 0 ? errno : EIO;
}

void OutputFile::seek(long offset) {
  if (error_ != 0) return;
  errno = 0;
  if (std::fflush(file_) != 0 || std::fseek(file_, offset, SEEK_SET) != 0)
    error_ = errno != 0 ? errno : EIO;
}

void OutputFile::commit() {
  errno = 0;
  if (error_ == 0 && std::fflush(file_) != 0) error_ = errno != 0 ? errno : EIO;
#if defined(_WIN32)
  // Kept from here on: a process ended now leaves its finished temporary.
  if (error_ == 0 && markedForDeletion_ && !markForDeletion(_fileno(file_), false))
    error_ = errnoOf(GetLastError());
#endif
  errno = 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (error_ == 0 && closed != 0) error_ = errno != 0 ? errno : EIO;
  if (error_ != 0) {
    const int error = error_;
    discard();
    fail(reason(error));
  }
  std::error_code ec;
  if (!inPlace_) fs::rename(temporary_, final_, ec);
  if (ec) {
    discard();
    fail(ec.message());
  }
  if (!inPlace_) forgetTemporary(temporary_);
  committed_ = true;
}

TemporariesRemovedOnSignal::TemporariesRemovedOnSignal(const std::string& work) {
#if defined(_WIN32)
  (void)work;
#else
  for (int k = 0; k < 3; ++k) {
    const char* name = sigabbrev_np(kEndingSignals[k]);
    std::snprintf(endingMessage[k], sizeof endingMessage[k],
                  "plughost: the %s was interrupted (SIG%s); the files it had not finished were "
                  "removed\n",
                  work.c_str(), name ? name : "?");
    sigaction(kEndingSignals[k], nullptr, &previousActions[k]);
    if (previousActions[k].sa_handler == SIG_IGN) continue;
    struct sigaction ending {};
    ending.sa_handler = removeTemporariesAndEnd;
    sigemptyset(&ending.sa_mask);
    for (int other : kEndingSignals) sigaddset(&ending.sa_mask, other);
    sigaction(kEndingSignals[k], &ending, nullptr);
  }
  guarded = true;
#endif
}

TemporariesRemovedOnSignal::~TemporariesRemovedOnSignal() {
#if !defined(_WIN32)
  if (!guarded) return;
  for (int k = 0; k < 3; ++k) sigaction(kEndingSignals[k], &previousActions[k], nullptr);
  guarded = false;
#endif
}

void OutputFile::fail(const std::string& why) const {
  throw tool::ToolError(tool::ExitStatus::OutputFailed,
                        "cannot write " + what_ + " " + final_ + ": " + why);
}

}  // namespace plughost
