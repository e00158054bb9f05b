// Output files are written whole or not at all: each is first written to a
// temporary file beside it, then renamed into place. The temporary name is
// one fixed pattern, so the leftovers of a render that died can be found and
// removed: "." + final file name + ".plughost-" + process id + ".tmp".
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace plughost {

// The temporary file for `finalPath`, in the same folder:
// "out/mix.wav", 4242 -> "out/.mix.wav.plughost-4242.tmp".
std::string temporaryOutputName(const std::string& finalPath, long pid);

// This process's id, as temporaryOutputName takes it.
long currentProcessId();

// Whether `path` itself is a symbolic link; on Windows any reparse point (a
// link or a junction), which the C++ library there does not report.
bool isSymbolicLink(const std::string& path);

// One output file while it is written. Making it proves the file can be
// made: the temporary file is created fresh (never through a link or over a
// file of someone else's). commit() renames it over the final name, which
// replaces a symbolic link there instead of writing through it; without
// commit() the temporary file is removed and the final file stays as it was.
// On Windows the system removes it also when the process is ended outright.
// A name that is a device or a FIFO (/dev/null, a pipe to another program;
// on Windows NUL) is written in place, as it expects: renamed over, the node
// would be lost. What a failed write sent there stays sent. A socket cannot
// be opened as a file and is refused.
// Every failure is a ToolError(OutputFailed) with the system's reason.
class OutputFile {
 public:
  // `what` names the file in messages: "the WAV file". `mustSeek`: the
  // writer goes back in the file, which a FIFO cannot; such a name is
  // refused before it is opened (the opening would wait for a reader).
  // A FIFO with no reader yet is waited for, as a shell's redirection
  // waits; with `keepWaiting`, only while it says so (asked every few
  // milliseconds), and then it is a failure: no program reads it.
  OutputFile(std::string finalPath, std::string what, bool mustSeek = false,
             const std::function<bool()>& keepWaiting = {});
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return final_; }
  // The errno of the first write that failed, 0 while none has; for the
  // thread that writes.
  int error() const { return error_; }

  // Failures are kept and reported by commit().
  void write(const void* bytes, size_t size);
  void seek(long offset);
  void commit();

  // "cannot write the WAV file out/mix.wav: No space left on device"
  [[noreturn]] void fail(const std::string& reason) const;

 private:
  void discard();

  std::string final_, temporary_, what_;
  std::FILE* file_ = nullptr;
  int error_ = 0;  // the first errno of a failed write
  bool committed_ = false;
  bool markedForDeletion_ = false;  // Windows: the system deletes it when it is closed
  bool inPlace_ = false;            // a device or FIFO, written directly
};

// While one is held, SIGINT, SIGTERM and SIGHUP remove the temporary files
// of every output being written, say so, and end the process by the signal
// (natively; on Windows the system deletes them as the process ends). For
// work in this process with no watcher to remove them; a signal ignored
// when the program started stays ignored.
class TemporariesRemovedOnSignal {
 public:
  explicit TemporariesRemovedOnSignal(const std::string& work);
  ~TemporariesRemovedOnSignal();
  TemporariesRemovedOnSignal(const TemporariesRemovedOnSignal&) = delete;
  TemporariesRemovedOnSignal& operator=(const TemporariesRemovedOnSignal&) = delete;
};

}  // namespace plughost
