#include "plughost/commands/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "tool/exit_status.h"
#include "tool/temporary_file.h"
#include "plughost/patch/library_finder.h"
#include "plughost/commands/library_info.h"
#include "plughost/commands/plugin_list.h"
#include "plughost/play/play_command.h"
#include "plughost/render/render_command.h"
#include "plughost/commands/render_isolation.h"
#include "plughost/output/output_file.h"
#include "plughost/commands/terminal_text.h"
#include "plughost/patch/suggestion.h"
#include "tool/version.h"
#include "validate/validate.h"

namespace plughost {

namespace fs = std::filesystem;

namespace {

void showInfo(const std::vector<std::string>& libraries, const std::vector<std::string>& pluginDirs,
              bool json, std::ostream& out) {
  LibraryFinder finder(pluginDirs);
  Json all = Json::array();
  for (const std::string& entry : libraries) {
    const std::string file = finder.locate(entry, ".");
    all.push_back(describeLibrary(file, finder.load(file)));
  }
  if (json) {
    out << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return;
  }
  for (size_t k = 0; k < all.size(); ++k) {
    if (k > 0) out << "\n";
    printLibrary(out, all[k]);
  }
}

// A library's code runs in a watched child for info and list too: one that
// crashes or hangs in getModuleProperties or makeModule is named, and list
// goes on with the next file.
constexpr double kLibraryTimeout = 10.0;

std::string readAndRemove(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  tool::removeFile(file);
  return text.str();
}

// What supervise said of a child that failed, as one line: "LIBRARY: ...".
std::string failureLine(const std::string& said, const char* work) {
  std::string line = said.substr(0, said.find('\n'));
  if (line.rfind("plughost: ", 0) == 0) line.erase(0, 10);
  const std::string tail = std::string("; the ") + work + " was stopped";
  if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
    line.erase(line.size() - tail.size());
  return line;
}

// A temporary file for a watched child: its path, or "" (with the note
// that the work runs in this process) if none can be made.
std::string childFile(const char* work, std::ostream& err) {
  try {
    return tool::newTemporaryFile();
  } catch (const std::exception& e) {
    err << "plughost: note: cannot start the watched " << work << " process (" << e.what() << "); "
        << work << " runs in this process, without its watchdog\n";
    return "";
  }
}

// -1 if no child could start. The child writes its descriptions into a file
// of their own; what its plug-ins print (into the capture) is passed on to
// the standard error, so it can neither break nor forge a description.
int watchedInfo(const std::vector<std::string>& libraries,
                const std::vector<std::string>& pluginDirs, bool json, double timeout,
                std::ostream& out, std::ostream& err) {
  const std::string capture = childFile("info", err);
  if (capture.empty()) return -1;
  const std::string report = childFile("info", err);
  if (report.empty()) {
    tool::removeFile(capture);
    return -1;
  }
  std::vector<std::string> args{"info"};
  for (const std::string& d : pluginDirs) args.insert(args.end(), {"--plugin-dir", d});
  // Names that start with "-" are names, not options. (The command line
  // parser takes a name after "--" as an option where "--" follows the
  // folders straight away.)
  args.insert(args.end(), {"--json", "--report-file", report, "--"});
  args.insert(args.end(), libraries.begin(), libraries.end());
  std::ostringstream said;
  const int status =
      supervise(Supervision{timeout, "", {}, "info", false, capture, report}, args, out, said);
  const std::string printed = readAndRemove(capture);
  const std::string described = readAndRemove(report);
  if (status < 0) {
    err << said.str();
    return -1;
  }
  err << printed << said.str();
  if (status != 0) return status;
  const Json all = Json::parse(described, nullptr, false);
  if (!all.is_array() || all.size() != libraries.size()) {
    err << "plughost: internal error: info's child wrote no description\n";
    return tool::exitCode(tool::ExitStatus::Internal);
  }
  if (json) {
    out << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
  }
  for (size_t k = 0; k < all.size(); ++k) {
    if (k > 0) out << "\n";
    printLibrary(out, all[k]);
  }
  return 0;
}

// -1 if no child could start.
int watchedList(const std::vector<std::string>& listDirs, bool json, double timeout,
                std::ostream& out, std::ostream& err) {
  const std::vector<std::pair<std::string, std::string>> files = pluginFiles(listDirs);
  Json found = Json::array();
  // One child reads the files in turn; after one that ends it, another
  // goes on from the next file.
  size_t next = 0;
  while (next < files.size()) {
    std::vector<std::string> args{"list"};
    for (const std::string& d : listDirs) args.insert(args.end(), {"--plugin-dir", d});
    const std::string capture = childFile("list", err);
    const std::string report = capture.empty() ? "" : childFile("list", err);
    if (report.empty()) {
      if (!capture.empty()) tool::removeFile(capture);
      return next == 0 ? -1 : tool::exitCode(tool::ExitStatus::Internal);
    }
    args.insert(args.end(), {"--report-file", report, "--entries"});
    for (size_t k = next; k < files.size(); ++k) args.push_back(files[k].second);
    std::ostringstream said;
    const int status =
        supervise(Supervision{timeout, "", {}, "list", false, capture, report}, args, out, said);
    const std::string printed = readAndRemove(capture);
    const std::string described = readAndRemove(report);
    if (status < 0) {
      err << said.str();
      return next == 0 ? -1 : tool::exitCode(tool::ExitStatus::Internal);
    }
    err << printed;
    // The child's entries, by the file each is of; it reads the files in
    // order, so the first without one is where it stopped.
    std::map<std::string, Json> given;
    std::istringstream lines(described);
    for (std::string line; std::getline(lines, line);) {
      Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.contains("file") && entry["file"].is_string())
        given.emplace(entry["file"].get<std::string>(), std::move(entry));
    }
    for (; next < files.size(); ++next) {
      const auto entry = given.find(fs::path(files[next].second).generic_string());
      if (entry == given.end()) break;
      found.push_back(checkedListEntry(entry->second, files[next].first, files[next].second));
    }
    if (next == files.size()) break;
    std::string why;
    if (!said.str().empty()) why = failureLine(said.str(), "list");
    else if (status != 0) return status;  // the child failed on its own, and said why
    else why = "the list process wrote no entry for it";
    Json entry = Json::object();
    entry["error"] = why;
    found.push_back(checkedListEntry(entry, files[next].first, files[next].second));
    ++next;
  }
  if (json) out << found.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  else printPluginList(out, found, LibraryFinder(listDirs).folders());
  return 0;
}

// Why the first write to the standard output failed (errno), or 0.
int outputWriteError = 0;

// A request's time limit: a finite number of seconds, 0 or more (NaN would
// compare false with every time and never stop a hang).
const CLI::Validator timeoutSeconds(
    [](std::string& text) -> std::string {
      double v = 0;
      if (!CLI::detail::lexical_cast(text, v) || !std::isfinite(v) || v < 0)
        return "expected a number of seconds, 0 or more (0: never), got " + text;
      return "";
    },
    "SECONDS");

}  // namespace

int runCommandLine(int argc, const char* const* argv, std::ostream& rawOut, std::ostream& rawErr,
                   bool isolateRender) {
  // Names from patches, plug-ins and the command line reach the terminal
  // escaped where they hold control bytes or stray bytes.
  TerminalTextBuffer outText(rawOut.rdbuf(), &outputWriteError), errText(rawErr.rdbuf());
  std::ostream out(&outText), err(&errText);
  // Each message is written at once, as std::cerr writes it: the windows C
  // runtime holds standard error into a file until exit otherwise.
  err << std::unitbuf;
  // Named here, so that the usage line says plughost however it was started.
  CLI::App app{
      "plughost: loads Patchloom plug-in libraries, tells what they hold, renders patches and validates",
      "plughost"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("plughost ") + tool::kVersion,
                       "print the version and stop");
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    std::string command = "plughost";
    const CLI::App* parsed = failed;
    for (const CLI::App* sub : failed->get_subcommands()) {  // the one parsed
      command += " " + sub->get_name();
      parsed = sub;
    }
    // A mistyped option: the nearest option of the command.
    std::string hint;
    const std::string what = e.what();
    const size_t colon = what.rfind(": ");
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && colon != std::string::npos) {
      std::vector<std::string> options;
      for (const CLI::Option* o : parsed->get_options())
        for (const std::string& name : o->get_lnames()) options.push_back("--" + name);
      std::istringstream extras(what.substr(colon + 2));
      for (std::string word; hint.empty() && extras >> word;)
        if (word.rfind("--", 0) == 0) hint = didYouMean(word, options);
    }
    return "plughost: " + what + hint + "\nRun " + command + " --help for more information.\n";
  });
  // Paths such as /work/patch.json are arguments, not Windows-style options.
  app.allow_windows_style_options(false);

  std::vector<std::string> libraries, pluginDirs;
  bool json = false;
  CLI::App* info = app.add_subcommand("info", "identity, imports and pin table of each library");
  info->add_option("library", libraries, "plug-in name (tempoclock) or library file")->required();
  info->add_flag("--json", json, "print JSON instead of a table");
  info->add_option("--plugin-dir", pluginDirs, "look for plug-ins by name here first");
  // The watched child's part of info and list: the descriptions go into this
  // file, which no plug-in writes, rather than to the standard output.
  std::string reportFile;
  info->add_option("--report-file", reportFile)->group("");
  double libraryTimeout = kLibraryTimeout;
  info->add_option("--timeout", libraryTimeout,
                   "stop a plug-in that stays this many seconds in one request (0: never)")
      ->check(timeoutSeconds)
      ->capture_default_str();

  std::vector<std::string> listDirs;
  bool listJson = false;
  CLI::App* list =
      app.add_subcommand("list", "the plug-ins in the folders plug-in names are looked for in");
  list->add_option("--plugin-dir", listDirs, "look here first");
  list->add_flag("--json", listJson, "print JSON instead of a table");
  list->add_option("--timeout", libraryTimeout,
                   "stop a plug-in that stays this many seconds in one request (0: never)")
      ->check(timeoutSeconds)
      ->capture_default_str();
  // The watched child's part of `list`: one JSON line per file, as each is read.
  std::vector<std::string> listEntries;
  list->add_option("--entries", listEntries)->group("");
  list->add_option("--report-file", reportFile)->group("");

  RenderOptions render;
  CLI::App* renderCommand =
      app.add_subcommand("render", "run a patch and write its WAV files, plots and panel pictures");
  renderCommand->add_option("patch", render.patchFile, "patch file (JSON)")->required();
  renderCommand->add_option("-o,--output-dir", render.outputDir,
                            "folder for the patch's output files (default: .)");
  renderCommand->add_option("--save-patch", render.savePatch,
                            "also write the patch with every pin as it ends");
  renderCommand->add_flag("-q,--quiet", render.quiet, "no progress bar");
  renderCommand->add_option("--plugin-dir", render.pluginDirs,
                            "look for plug-ins by name here first");
  // Taken as texts and checked as the patch's own values are.
  renderCommand->add_option("--sample-rate", render.overrides.sampleRate,
                            "instead of the patch's sample rate (Hz)");
  renderCommand->add_option("--block-size", render.overrides.blockSize,
                            "instead of the patch's block size (samples)");
  renderCommand->add_option(
      "--length", render.overrides.length,
      "instead of the patch's length: seconds, or a time as a patch writes it ({\"beats\": 16})");
  renderCommand
      ->add_option(
          "--set", render.overrides.sets,
          "MODULE.PIN=VALUE, instead of the patch's value for that pin (repeatable; a VALUE that is not JSON is a text)")
      ->allow_extra_args(false);
  renderCommand
      ->add_option("--timeout", render.timeoutSeconds,
                   "stop a plug-in that stays this many seconds in one request (0: never)")
      ->check(timeoutSeconds)
      ->capture_default_str();

  PlayOptions play;
  std::string audio = "auto";
  CLI::App* playCommand = app.add_subcommand(
      "play", "run a patch in real time: each panel in a window, the sound on the system's output");
  playCommand->add_option("patch", play.patchFile, "patch file (JSON)")->required();
  playCommand
      ->add_option(
          "--listen", play.listen,
          "signals to hear, \"module.pin\" separated by commas (default: the first WAV output's)")
      ->delimiter(',');
  playCommand->add_option("--record", play.record, "also write what was played into this WAV file");
  playCommand->add_option("--for", play.seconds, "end play after this many seconds");
  playCommand
      ->add_option("--audio", audio,
                   "auto: the system's sound output; none: no device, the clock keeps time")
      ->check(CLI::IsMember({"auto", "none"}));
  playCommand->add_option("--save-patch", play.savePatch,
                          "write the patch with its edited pins at the end (Ctrl+S: at once)");
  playCommand->add_option("--plugin-dir", play.pluginDirs, "look for plug-ins by name here first");
  playCommand
      ->add_option("--timeout", play.timeoutSeconds,
                   "stop a plug-in that stays this many seconds in one request (0: never)")
      ->check(timeoutSeconds)
      ->capture_default_str();

  // validate runs while it is parsed and leaves its own exit status.
  int validateStatus = 0;
  validate::addValidateCommand(app, validateStatus, out, err);

  // A mistyped command would otherwise read as "A subcommand is required".
  if (argc > 1 && argv[1][0] != '-') {
    std::vector<std::string> commands;
    for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
      commands.push_back(c->get_name());
    if (std::find(commands.begin(), commands.end(), argv[1]) == commands.end()) {
      std::string list;
      for (const std::string& c : commands) list += (list.empty() ? "" : ", ") + c;
      err << "plughost: no command \"" << argv[1] << "\"" << didYouMean(argv[1], commands)
          << " (the commands: " << list << ")\nRun plughost --help for more information.\n";
      return tool::exitCode(tool::ExitStatus::Usage);
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? tool::exitCode(tool::ExitStatus::Ok)
                     : tool::exitCode(tool::ExitStatus::Usage);
  }
  if (app.got_subcommand("validate")) return validateStatus;
  // Only the watched child is given a report file, by its watcher: from a
  // user's command line it would be written over unchecked (a library, say).
  if (isolateRender && !reportFile.empty()) {
    err << "plughost: --report-file is plughost's own, between it and its watched child\n";
    return tool::exitCode(tool::ExitStatus::Usage);
  }

  try {
    // The watched work; a status below 0 means no child could start, and the
    // work is done here below.
    int watched = -1;
    if (isolateRender) {
      const std::vector<std::string> args(argv + 1, argv + argc);
      if (*renderCommand) watched = superviseRender(render, args, out, err);
      else if (*playCommand) watched = supervisePlay(play, args, out, err);
      else if (*info) watched = watchedInfo(libraries, pluginDirs, json, libraryTimeout, out, err);
      else if (*list && listEntries.empty())
        watched = watchedList(listDirs, listJson, libraryTimeout, out, err);
    }
    if (watched >= 0) return watched;

    std::ofstream report;
    if (!reportFile.empty()) {
      report.open(reportFile, std::ios::binary | std::ios::trunc);
      if (!report)
        throw tool::ToolError(tool::ExitStatus::OutputFailed,
                              "cannot write the report file " + reportFile);
    }
    std::ostream& described = reportFile.empty() ? static_cast<std::ostream&>(out) : report;
    if (*info) showInfo(libraries, pluginDirs, json, described);
    if (*list && !listEntries.empty()) {
      LibraryFinder finder(listDirs);
      // Each entry whole and at once, so that those before a library that
      // ends the process are kept.
      for (const std::string& file : listEntries)
        described << listEntry("", file, finder)
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << std::endl;
    } else if (*list) {
      const Json found = listPlugins(listDirs);
      if (listJson)
        out << found.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      else printPluginList(out, found, LibraryFinder(listDirs).folders());
    }
    if (!reportFile.empty() && !report.flush())
      throw tool::ToolError(tool::ExitStatus::OutputFailed,
                            "cannot write the report file " + reportFile);
    if (*renderCommand) {
      // No watcher to clean up after an interrupted render here: this process does.
      std::optional<TemporariesRemovedOnSignal> removed;
      if (isolateRender) removed.emplace("render");
      renderPatch(render, out, err);
    }
    if (*playCommand) {
      play.withDevice = audio != "none";
      playPatch(play, out, err);
    }
  } catch (const tool::ToolError& e) {
    out.flush();
    err << "plughost: " << e.what() << "\n";
    return tool::exitCode(e.status);
  } catch (const host::PluginFault& e) {
    out.flush();
    err << "plughost: " << pluginFailure(e.library, e.module, e.request, e.what()) << "\n";
    return tool::exitCode(tool::ExitStatus::PluginFailed);
  } catch (const std::exception& e) {
    out.flush();
    err << "plughost: internal error: " << e.what() << "\n";
    return tool::exitCode(tool::ExitStatus::Internal);
  }
  return tool::exitCode(tool::ExitStatus::Ok);
}

int finishStandardOutput(int status, std::ostream& err) {
  errno = 0;
  std::cout.flush();
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good();
  if (written) return status;
  // The write that failed may have been an earlier one.
  const int why = errno != 0 ? errno : outputWriteError;
  err << "plughost: cannot write the standard output"
      << (why != 0 ? std::string(": ") + std::strerror(why) : std::string()) << "\n";
  err.flush();
  // As for validate's JUnit file, this wins over "done" and "checks failed";
  // any other failure keeps its own status.
  const bool reportOnly = status == tool::exitCode(tool::ExitStatus::Ok) ||
                          status == tool::exitCode(tool::ExitStatus::ChecksFailed);
  return reportOnly ? tool::exitCode(tool::ExitStatus::OutputFailed) : status;
}

}  // namespace plughost
