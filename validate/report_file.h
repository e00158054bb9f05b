// The file through which a check's child process tells the validator what it
// found: one line per record, "kind<TAB>text". The child writes and flushes
// each line at once, so a crash or a hang loses nothing written before it;
// its crash handler adds where it crashed or hung.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace validate {

constexpr const char* kLineStage = "stage";      // where the check is
constexpr const char* kLineIssue = "issue";      // a fault found
constexpr const char* kLineNote = "note";        // information, not a fault
constexpr const char* kLineWarning = "warning";  // worth knowing, though a host may never cause it
constexpr const char* kLineSkip = "skip";        // the check does not apply
constexpr const char* kLineImage = "image";      // load address of the library
constexpr const char* kLineDone = "done";        // the check ran to its end
constexpr const char* kLineCrash = "crash";      // "what<TAB>code address"
constexpr const char* kLineHang = "hang";        // "code address" when stopped
constexpr const char* kLineFrames = "frames";    // return addresses at a crash or hang
constexpr const char* kLineExport = "export";    // the export call under way at a crash or hang
constexpr const char* kLineThrown = "thrown";    // type of the last C++ exception the library threw
constexpr const char* kLineRequest = "request";  // the request that ran past its time ("process")

void writeReportLine(FILE* file, const char* kind, const std::string& text);

struct ChildReport {
  std::vector<std::string> issues, notes, warnings;
  std::string stage, skipReason, crash;
  bool done = false, hung = false;
  uint64_t imageBase = 0, faultAddress = 0;  // faultAddress: code address of a crash or hang
  std::vector<uint64_t> frames;              // the stack then, innermost first, where known
  std::string exportCall, thrown;            // at a crash: the export under way, the exception seen
  std::string hungRequest;                   // the request stopped for running past its time
};
ChildReport readReport(const std::string& path);

// In the child: report fatal signals or exceptions into `report`, with the
// code address, before the process ends (SIGTERM from the watchdog reads as
// a hang).
void installCrashReporting(FILE* report);

// The thread whose requests are timed (the one that runs the check).
void markCheckedThread();
// From another thread: the checked thread's `request` ran past its time.
// Says so in the report, with where that thread is (as for SIGTERM from
// the watchdog), and ends the process.
[[noreturn]] void stopHungRequest(const char* request);

// The export call under way ("makeModule(0, 1)"; "" for none), told in the
// report if the process crashes or hangs inside it.
void setExportCall(const char* call);

}  // namespace validate
