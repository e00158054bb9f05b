// A report that cannot be written is an output failure (exit status 6) with
// the system's reason, never success; a JUnit report that fails to be
// written leaves the previous one whole, and a closed standard stream never
// lets a message into an output file. Natively: a full device and a file
// size limit stand in for a full disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using namespace plughost_test;

namespace {

struct Ended {
  int status = -1;  // exit status, -1 if it did not exit by itself
  std::string err;
};

#if !defined(_WIN32)

// Runs plughost with its standard output into `out` (or, if it is empty, a
// pipe whose reader has gone, as after `| head -c 5`) and its error into a
// file; `sizeLimit` > 0 caps the size of every file it writes. It starts as
// a shell starts a command, SIGPIPE at its default.
Ended runWith(const std::vector<std::string>& args, const std::string& out, long sizeLimit = 0) {
  std::vector<std::string> all{plughostProgram()};
  all.insert(all.end(), args.begin(), args.end());
  // The error stream through a pipe: a file size limit does not bind it.
  int errPipe[2], outPipe[2];
  if (pipe(errPipe) != 0 || pipe(outPipe) != 0) return Ended{};
  close(outPipe[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int o = out.empty() ? outPipe[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    if (sizeLimit > 0) {
      // A write past the limit then fails (EFBIG) as on a full disk.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  close(outPipe[1]);
  Ended r;
  char text[4096];
  for (ssize_t n; (n = read(errPipe[0], text, sizeof text)) > 0;)
    r.err.append(text, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Ended runIntoAClosedPipe(const std::vector<std::string>& args, const fs::path&) {
  return runWith(args, "");
}

TEST(ReportWrites, AStandardOutputThatCannotBeWrittenIsAnOutputFailure) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"info", "tempoclock"},
      {"info", "--json", "tempoclock"},
      {"list"},
      {"list", "--json"},
      {"validate", "--json", "--only", "abi.exports", "tempoclock"},
  };
  for (const std::vector<std::string>& args : cases) {
    const Ended r = runWith(args, "/dev/full");
    EXPECT_EQ(r.status, 6) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("plughost: cannot write the standard output"), std::string::npos)
        << args[0] << ": " << r.err;
    // The same to a file that takes it is done.
    const Ended fine = runWith(args, (dir / "out.txt").string());
    EXPECT_EQ(fine.status, 0) << args[0] << ": " << fine.err;
    EXPECT_FALSE(readFile(dir / "out.txt").empty()) << args[0];
  }
}

TEST(ReportWrites, AJUnitReportThatCannotBeWrittenLeavesThePreviousOneWhole) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const fs::path report = dir / "report.xml";
  const std::vector<std::string> args{"validate", "--only",        "abi.exports",
                                      "--junit",  report.string(), "tempoclock"};
  const Ended first = runWith(args, (dir / "out.txt").string());
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string previous = readFile(report);
  ASSERT_NE(previous.find("<testsuites"), std::string::npos) << previous;
  // Every file it writes is held to 64 bytes: the report is not written.
  const Ended failed = runWith(args, "/dev/null", 64);
  EXPECT_EQ(failed.status, 6) << failed.err;
  EXPECT_NE(failed.err.find("plughost: cannot write the JUnit report " + report.string() + ": "),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(readFile(report), previous);
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".plughost-"), std::string::npos)
        << "a temporary file was left: " << e.path();
  // A device is written in place (never replaced): a full one fails.
  const Ended full = runWith(
      {"validate", "--only", "abi.exports", "--junit", "/dev/full", "tempoclock"}, "/dev/null");
  EXPECT_EQ(full.status, 6) << full.err;
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Runs plughost in `dir` with the standard streams in `closed` closed and
// the others to /dev/null; its exit status.
int runClosed(const std::vector<std::string>& args, const std::vector<int>& closed,
              const fs::path& dir) {
  std::vector<std::string> all{plughostProgram()};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    for (int fd : closed) close(fd);
    if (null > 2) close(null);
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Started with a standard stream closed, plughost's messages never land in
// the files it writes (an output would otherwise take the stream's number).
TEST(ReportWrites, AClosedStandardStreamLeavesTheOutputFilesWhole) {
  REQUIRE_PLUGINS("matrixmixer");
  const fs::path dir = scratch();
  // A patch that gives a note before its output is opened, and a summary after.
  writeFile(dir / "patch.json", R"({"libraries": {"mixer": "matrixmixer"},
    "modules": [{"name": "mixer", "library": "mixer"}], "transport": {"length": 0.05},
    "outputs": {"wav": [{"file": "m.wav", "signals": ["mixer.Target 1"]}]}})");
  const std::vector<std::string> args{"render", "patch.json",   "-o",
                                      "out",    "--save-patch", "out/saved.json"};
  ASSERT_EQ(runClosed(args, {}, dir), 0);
  const std::string wav = readFile(dir / "out" / "m.wav");
  const std::string saved = readFile(dir / "out" / "saved.json");
  const struct Case {
    std::vector<int> closed;
    int status;  // a closed standard output cannot take the summary
  } cases[] = {{{2}, 0}, {{1}, 6}, {{0}, 0}, {{0, 1, 2}, 6}, {{1, 2}, 6}};
  for (const Case& c : cases) {
    std::string what = "closed:";
    for (int fd : c.closed) what += " " + std::to_string(fd);
    fs::remove_all(dir / "out");
    EXPECT_EQ(runClosed(args, c.closed, dir), c.status) << what;
    EXPECT_EQ(readFile(dir / "out" / "m.wav"), wav) << what;
    EXPECT_EQ(readFile(dir / "out" / "saved.json"), saved) << what;
  }
}

#else

// Runs plughost with its standard output a pipe whose reader has gone and
// its error into a file in `dir`.
Ended runIntoAClosedPipe(const std::vector<std::string>& args, const fs::path& dir) {
  std::string line = "\"" + plughostProgram() + "\"";
  for (const std::string& a : args) line += " \"" + a + "\"";
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inherited, 0)) return Ended{};
  CloseHandle(reader);
  const fs::path errFile = dir / "error.txt";
  HANDLE err = CreateFileA(errFile.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writer;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  const BOOL started = CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  CloseHandle(writer);
  CloseHandle(err);
  Ended r;
  if (!started) return r;
  DWORD code = 0;
  if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(info.hProcess, &code))
    r.status = static_cast<int>(code);
  else TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  r.err = readFile(errFile);
  return r;
}

TEST(ReportWrites, AStandardOutputThatCannotBeWrittenIsAnOutputFailure) {
  GTEST_SKIP() << "a full device and file size limits: the native build's test";
}

#endif

// A reader of the standard output that goes away (`| head -c 5`, `| grep -q`)
// leaves a standard output that cannot be written: the work goes on to its
// end and writes its files, and plughost says so with status 6, as for a
// full disk, rather than end in the middle or call it a crash.
TEST(ReportWrites, AStandardOutputWhoseReaderHasGoneFailsOnlyOnceTheWorkIsDone) {
  REQUIRE_PLUGINS("unisonosc");
  const fs::path dir = scratch();
  // No panel: play needs no display.
  const std::string patch = writeFile(dir / "patch.json", R"({"libraries": {"osc": "unisonosc"},
    "modules": [{"name": "osc", "library": "osc"}],
    "transport": {"sampleRate": 44100, "blockSize": 256, "length": 0.5},
    "outputs": {"wav": [{"file": "o.wav", "signals": ["osc.Output"]}]}})");
  const struct Case {
    std::vector<std::string> args;
    std::vector<fs::path> written;
  } cases[] = {
      {{"render", patch, "-q", "-o", (dir / "out").string(), "--save-patch",
        (dir / "rendered.json").string()},
       {dir / "out" / "o.wav", dir / "rendered.json"}},
      {{"play", patch, "--audio", "none", "--for", "0.2", "--record", (dir / "played.wav").string(),
        "--save-patch", (dir / "played.json").string()},
       {dir / "played.wav", dir / "played.json"}},
  };
  for (const Case& c : cases) {
    const Ended r = runIntoAClosedPipe(c.args, dir);
    EXPECT_EQ(r.status, 6) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("plughost: cannot write the standard output: " +
                         std::string(std::strerror(EPIPE))),
              std::string::npos)
        << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << c.args[0] << ": " << r.err;
    for (const fs::path& file : c.written)
      EXPECT_TRUE(fs::is_regular_file(file) && fs::file_size(file) > 0)
          << c.args[0] << ": " << file;
  }
}

}  // namespace
