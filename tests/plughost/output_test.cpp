// Output files: where they may go, how they are named while being written,
// and what is left when a render fails.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "tool/exit_status.h"
#include "plughost/output/output_file.h"
#include "plughost/output/wav_writer.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

// Checks that an output is first written to a hidden file beside its final name, and takes that
// name only once it is finished. The first cases use temporaryOutputName, WavWriter and OutputFile
// directly. The later ones render the small patch from clockWavPatch into folders prepared with
// links or without write permission, and then look at the exit status, the message and the files
// on disk. temporaryFilesUnder is the shared check that no unfinished file stays behind.
TEST(TemporaryOutputName, IsAHiddenSiblingNamedAfterTheFileAndTheProcess) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mix.wav", ".mix.wav.plughost-42.tmp"},
      {"out/mix.wav", "out/.mix.wav.plughost-42.tmp"},
      {"/abs/out/sub/p.png", "/abs/out/sub/.p.png.plughost-42.tmp"},
      {"C:\\out\\mix.wav", "C:\\out\\.mix.wav.plughost-42.tmp"},
  };
  // The number 42 stands in the place of the process id. The added dot goes after the last
  // separator, slash or backslash, which keeps the temporary file in the same folder as the final
  // one.
  for (const auto& [final, temporary] : cases)
    EXPECT_EQ(temporaryOutputName(final, 42), temporary) << final;
  EXPECT_EQ(temporaryOutputName("a.wav", 1234567), ".a.wav.plughost-1234567.tmp");
  EXPECT_GT(currentProcessId(), 0);
}

namespace {

std::string clockWavPatch(const std::string& file) {
  // The file name is pasted into the JSON as it is, so it must not contain quotes or backslashes.
  // The transport runs for 0.05 seconds, which keeps the render short.
  return R"({"libraries": {"clock": "tempoclock"}, "modules": [{"name": "clock", "library": "clock"}],
    "transport": {"length": 0.05}, "outputs": {"wav": [{"file": ")" +
         file + R"(", "signals": ["clock.Pulse Out"]}]}})";
}

// Files whose names show they are temporary outputs left behind.
std::vector<std::string> temporaryFilesUnder(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // Matching the middle part of the name finds leftovers whatever process wrote them, and the
    // walk includes subfolders.
    if (name.find(".plughost-") != std::string::npos)
      found.push_back(entry.path().generic_string());
  }
  return found;
}

}  // namespace

TEST(OutputFiles, AreInPlaceOnlyWhenFinishedAndAnEarlierFileSurvivesAnUnfinishedOne) {
  const fs::path dir = scratch();
  const std::string path = (dir / "keep.wav").generic_string();
  writeFile(path, "a good file");
  const float samples[] = {0.5f, -0.5f};
  {
    // This block ends without finish(), as when a render stops halfway. The destructor then has to
    // remove the temporary file and leave the earlier file as it was.
    WavWriter unfinished(path, 1, 44100, 16);
    unfinished.write({samples}, 2);
    EXPECT_EQ(readFile(path), "a good file");  // written beside it, not into it
    EXPECT_EQ(temporaryFilesUnder(dir).size(), 1u);
  }
  EXPECT_EQ(readFile(path), "a good file");
  EXPECT_TRUE(temporaryFilesUnder(dir).empty());
  {
    WavWriter finished(path, 1, 44100, 16);
    finished.write({samples}, 2);
    // After finish() the new file replaces the old text, so the two frames can be read back under
    // the final name.
    finished.finish();
  }
  const auto wav = readWav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->frames(), 2u);
  EXPECT_TRUE(temporaryFilesUnder(dir).empty());
}

TEST(OutputFiles, AFailureToPutTheFileInPlaceGivesTheSystemsReasonAndLeavesNoTemporaryFile) {
  const fs::path dir = scratch();
  const std::string path = (dir / "late.png").generic_string();
  OutputFile file(path, "the plot");
  file.write("png", 3);
  // A folder that appears at the name while the render runs.
  fs::create_directories(dir / "late.png" / "inside");
  try {
    file.commit();
    FAIL() << "committed over a folder";
  } catch (const tool::ToolError& e) {
    EXPECT_EQ(e.status, tool::ExitStatus::OutputFailed);
    const std::string message = e.what();
    EXPECT_NE(message.find("cannot write the plot " + path + ": "), std::string::npos) << message;
    EXPECT_GT(message.size(), message.find(": ", message.find(path)) + 3)
        << message;  // a reason follows
  }
  EXPECT_TRUE(temporaryFilesUnder(dir).empty());
  EXPECT_TRUE(fs::is_directory(dir / "late.png" / "inside"));
}

TEST(OutputFiles, ASymbolicLinkInTheOutputFolderIsReplacedNeverWrittenThrough) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "outside");
  const std::string precious = writeFile(dir / "outside" / "precious.wav", "not to be touched");
  std::error_code ec;
  fs::create_symlink(dir / "outside" / "precious.wav", dir / "out" / "v.wav", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(dir / "outside", dir / "out" / "sub", ec);
  ASSERT_FALSE(ec) << ec.message();

  const std::string patch = writeFile(dir / "patch.json", clockWavPatch("v.wav"));
  const RunResult r = runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(precious), "not to be touched");
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "v.wav"));
  EXPECT_TRUE(readWav((dir / "out" / "v.wav").generic_string()));

  // A linked folder on the way to an output is not followed either.
  writeFile(dir / "patch.json", clockWavPatch("sub/x.wav"));
  const RunResult through =
      runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string()});
  EXPECT_EQ(through.status, 6) << through.err;
  EXPECT_NE(through.err.find("symbolic link"), std::string::npos) << through.err;
  EXPECT_EQ(fs::directory_iterator(dir / "outside")->path().filename(), "precious.wav");
  EXPECT_FALSE(fs::exists(dir / "outside" / "x.wav"));

  // "\\" separates folders as "/" does: the link is not followed that way either.
  writeFile(dir / "patch.json", clockWavPatch("sub\\\\x.wav"));
  const RunResult back = runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string()});
  EXPECT_EQ(back.status, 6) << back.err;
  EXPECT_NE(back.err.find("symbolic link"), std::string::npos) << back.err;
  EXPECT_FALSE(fs::exists(dir / "outside" / "x.wav"));
}

TEST(OutputFiles, FoldersNamedWithABackslashAreMadeAsNeeded) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "patch.json", clockWavPatch("a\\\\b\\\\x.wav"));
  const RunResult r = runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readWav((dir / "out" / "a" / "b" / "x.wav").generic_string()));
}

// The patch being rendered is never replaced by what the render writes: by
// name, by another spelling of it, or by a second name (a hard link).
TEST(OutputFiles, NoOutputAndNoSavedPatchMayBeThePatchBeingRendered) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  // A patch named like a WAV file, so that an output can name it.
  const std::string patch = writeFile(dir / "p.wav", clockWavPatch("p.wav"));
  std::error_code ec;
  fs::create_hard_link(dir / "p.wav", dir / "linked.json", ec);
  struct Case {
    std::vector<std::string> options;
    const char* what;
  };
  std::vector<Case> cases = {
      {{"-o", dir.generic_string()}, "an output"},
      {{"-o", (dir / "out").generic_string(), "--save-patch", patch}, "--save-patch"},
      {{"-o", (dir / "out").generic_string(), "--save-patch",
        (dir / "." / "p.wav").generic_string()},
       "--save-patch by another spelling"},
  };
  if (!ec)
    cases.push_back({{"-o", (dir / "out").generic_string(), "--save-patch",
                      (dir / "linked.json").generic_string()},
                     "--save-patch through a hard link"});
  const std::string before = readFile(patch);
  for (const Case& c : cases) {
    std::vector<std::string> args{"render", patch, "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runPlughost(args);
    EXPECT_EQ(r.status, 5) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("is the patch being rendered, which it would replace"), std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_EQ(readFile(patch), before) << c.what;
  }
}

// Nor is a library the render loads: by name, through a link, or as an
// output in the output folder.
TEST(OutputFiles, NoOutputAndNoSavedPatchMayBeALibraryTheRenderLoads) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "out");
  const fs::path library = dir / "lib" / ("tempoclock" + std::string(host::kPluginSuffix));
  const fs::path inOutput = dir / "out" / "clock.wav";
  fs::copy_file(host::pluginPath("tempoclock"), library);
  fs::copy_file(host::pluginPath("tempoclock"), inOutput);
  std::error_code ec;
  fs::create_symlink(library, dir / "link.json", ec);
  auto patchLoading = [&](const fs::path& loaded) {
    return writeFile(dir / "patch.json",
                     R"({"libraries": {"clock": ")" + loaded.generic_string() +
                         R"("}, "modules": [{"name": "clock", "library": "clock"}],
                         "transport": {"length": 0.05}, "outputs": {"wav": [{"file": "clock.wav",
                         "signals": ["clock.Pulse Out"]}]}})");
  };
  struct Case {
    fs::path loaded;
    std::vector<std::string> options;
    const char* what;
  };
  std::vector<Case> cases = {
      {library,
       {"-o", (dir / "elsewhere").generic_string(), "--save-patch", library.generic_string()},
       "--save-patch"},
      {inOutput, {"-o", (dir / "out").generic_string()}, "an output"},
  };
  if (!ec)
    cases.push_back({library,
                     {"-o", (dir / "elsewhere").generic_string(), "--save-patch",
                      (dir / "link.json").generic_string()},
                     "--save-patch through a symbolic link"});
  const std::string before = readFile(library);
  for (const Case& c : cases) {
    std::vector<std::string> args{"render", patchLoading(c.loaded), "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runPlughost(args);
    EXPECT_EQ(r.status, 5) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("is a library the render loads, which it would replace"),
              std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_TRUE(readFile(c.loaded) == before) << c.what << ": the library was replaced";
  }
}

TEST(OutputFiles, AFolderThatCannotBeWrittenGivesPermissionDeniedBeforeTheRender) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool stillWritable = static_cast<bool>(std::ofstream(dir / "locked" / "probe"));
  if (stillWritable) {
    fs::remove(dir / "locked" / "probe");
    fs::permissions(dir / "locked", fs::perms::owner_all);
    GTEST_SKIP() << "folder permissions do not bind this user (root?)";
  }
  const std::string patch = writeFile(dir / "patch.json", clockWavPatch("x.wav"));
  const RunResult r = runPlughost({"render", patch, "-q", "-o", (dir / "locked").generic_string()});
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
}

#if !defined(_WIN32)
namespace {

// A FIFO with its reader already there, so that writing to it never waits;
// what was written is read back once the writer is done.
struct ReadFifo {
  explicit ReadFifo(const fs::path& at) {
    if (::mkfifo(at.c_str(), 0600) == 0) fd = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~ReadFifo() {
    if (fd >= 0) ::close(fd);
  }
  std::string written() const {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  int fd = -1;
};

fs::file_type typeOf(const fs::path& p) { return fs::symlink_status(p).type(); }

}  // namespace

// A device or FIFO named as an output is written in place: replaced by a
// regular file, /dev/null would be lost (as root, for the whole machine),
// and a FIFO's reader never served. The devices are stand-ins made in the
// scratch folder (mknod needs root), never the machine's own.
TEST(OutputFiles, ADeviceOrAFifoAtTheNameIsWrittenInPlaceNeverReplaced) {
  const fs::path dir = scratch();
  struct Case {
    const char* name;
    unsigned minor;      // of a character device of major 1; 0: a FIFO
    const char* reason;  // of the failure; "" for none
  };
  const Case cases[] = {{"fifo", 0, ""},
                        {"null", 3, ""},  // like /dev/null: takes everything
                        {"full", 7, "No space left on device"}};  // like /dev/full
  int devices = 0;
  for (const Case& c : cases) {
    const fs::path at = dir / c.name;
    std::unique_ptr<ReadFifo> reader;
    if (c.minor == 0) {
      reader = std::make_unique<ReadFifo>(at);
      ASSERT_GE(reader->fd, 0) << c.name;
    } else if (::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, c.minor)) != 0) {
      continue;
    } else {
      ++devices;
    }
    const fs::file_type before = typeOf(at);
    std::string failure;
    try {
      OutputFile file(at.generic_string(), "the saved patch");
      file.write("{\"saved\": true}\n", 16);
      file.commit();
    } catch (const tool::ToolError& e) {
      EXPECT_EQ(e.status, tool::ExitStatus::OutputFailed) << c.name;
      failure = e.what();
    }
    EXPECT_EQ(typeOf(at), before) << c.name << " was replaced";
    if (*c.reason == '\0') {
      EXPECT_EQ(failure, "") << c.name;
    } else {
      EXPECT_NE(failure.find(c.reason), std::string::npos) << c.name << ": " << failure;
    }
    if (reader) {
      EXPECT_EQ(reader->written(), "{\"saved\": true}\n");
    }
    EXPECT_TRUE(temporaryFilesUnder(dir).empty()) << c.name;
  }
  if (devices == 0) std::cout << "(no device stand-ins: mknod needs root; the FIFO was checked)\n";
}

// With no watcher to do it (its child could not start), the work removes
// the temporary files it was writing when a signal ends it, says so and
// ends by that signal.
TEST(OutputFiles, WorkInterruptedWithNoWatcherRemovesItsTemporaryFilesAndEndsByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const fs::path dir = scratch();
    fs::create_directories(dir / "sub");
    const std::string said = std::string("the render was interrupted \\(SIG") +
                             sigabbrev_np(signal) +
                             "\\); the files it had not finished were removed";
    EXPECT_EXIT(
        {
          TemporariesRemovedOnSignal removed("render");
          OutputFile saved((dir / "saved.json").generic_string(), "the saved patch");
          saved.write("{}", 2);
          WavWriter wav((dir / "sub" / "mix.wav").generic_string(), 1, 44100, 16);
          OutputFile done((dir / "done.png").generic_string(), "the plot");
          done.commit();
          raise(signal);
        },
        testing::KilledBySignal(signal), said);
    EXPECT_TRUE(temporaryFilesUnder(dir).empty()) << sigabbrev_np(signal);
    EXPECT_TRUE(fs::exists(dir / "done.png"));
  }
}

// A socket cannot be opened as a file: refused with a reason, and kept.
TEST(OutputFiles, ASocketAtTheNameIsRefusedAndKept) {
  const fs::path at = scratch() / "sock";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = at.string();
  if (name.size() >= sizeof address.sun_path) GTEST_SKIP() << "scratch path too long for a socket";
  std::copy(name.begin(), name.end(), address.sun_path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  try {
    OutputFile file(name, "the saved patch");
    file.commit();
    ADD_FAILURE() << "wrote over a socket";
  } catch (const tool::ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("socket"), std::string::npos) << e.what();
  }
  EXPECT_EQ(typeOf(at), fs::file_type::socket);
  ::close(s);
}

// A WAV file whose length is known from the start (a render's) goes to a
// FIFO whole, its header right without going back; one whose length is
// known only at its end (a recording) is refused there, before the FIFO is
// opened, for its header cannot be finished.
TEST(OutputFiles, AWavOfKnownLengthStreamsWholeIntoAFifoAndARecordingIsRefusedThere) {
  const fs::path dir = scratch();
  std::vector<float> samples(301);
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = 0.001f * static_cast<float>(k);
  for (const int bits : {16, 24, 32}) {
    const std::string regular = (dir / "regular.wav").generic_string();
    {
      WavWriter w(regular, 1, 44100, bits);
      w.write({samples.data()}, 301);
      w.finish();
    }
    ReadFifo reader(dir / "fifo.wav");
    ASSERT_GE(reader.fd, 0);
    {
      WavWriter w((dir / "fifo.wav").generic_string(), 1, 44100, bits, 301);
      w.write({samples.data()}, 301);
      w.finish();
    }
    EXPECT_EQ(reader.written(), readFile(regular)) << bits << " bits";
    EXPECT_EQ(typeOf(dir / "fifo.wav"), fs::file_type::fifo);
    fs::remove(dir / "fifo.wav");
  }
  ASSERT_EQ(::mkfifo((dir / "recording.wav").c_str(), 0600), 0);  // no reader: opening would wait
  try {
    WavWriter w((dir / "recording.wav").generic_string(), 2, 44100, 32);
    ADD_FAILURE() << "a recording of unknown length was begun in a FIFO";
  } catch (const tool::ToolError& e) {
    EXPECT_EQ(e.status, tool::ExitStatus::OutputFailed);
    EXPECT_NE(std::string(e.what()).find("FIFO"), std::string::npos) << e.what();
  }
  EXPECT_EQ(typeOf(dir / "recording.wav"), fs::file_type::fifo);
  EXPECT_TRUE(temporaryFilesUnder(dir).empty());
}

// A render into a folder where a FIFO holds an output's name: the reader
// gets the same WAV file a regular file would hold.
TEST(OutputFiles, ARenderWritesAFifoInItsOutputFolderInPlace) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "patch.json", clockWavPatch("x.wav"));
  ASSERT_EQ(runPlughost({"render", patch, "-q", "-o", (dir / "plain").generic_string()}).status, 0);
  fs::create_directories(dir / "piped");
  ReadFifo reader(dir / "piped" / "x.wav");
  ASSERT_GE(reader.fd, 0);
  const RunResult r = runPlughost({"render", patch, "-q", "-o", (dir / "piped").generic_string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reader.written(), readFile(dir / "plain" / "x.wav"));
  EXPECT_EQ(typeOf(dir / "piped" / "x.wav"), fs::file_type::fifo);
}
#endif

#if defined(_WIN32)
// NUL is a device on every Windows path: an output named so (--save-patch
// NUL, to discard it) is written in place, as any device is; a rename over it fails.
TEST(OutputFiles, NulTakesAnOutputInPlace) {
  for (const char* name : {"NUL", "nul", "\\\\.\\NUL"}) {
    try {
      OutputFile file(name, "the saved patch");
      file.write("{}\n", 3);
      file.commit();
    } catch (const tool::ToolError& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
    EXPECT_FALSE(fs::exists(temporaryOutputName(name, currentProcessId()))) << name;
  }
  const float samples[] = {0.25f, -0.25f};
  WavWriter wav("NUL", 1, 44100, 16);
  wav.write({samples}, 2);
  EXPECT_NO_THROW(wav.finish());
}
#endif
