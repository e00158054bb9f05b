#include "plughost/commands/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// -1 if no child could start.
int watchedInfo(const std::vector<std::string>& libraries,
                const std::vector<std::string>& pluginDirs, bool json, double timeout,
                std::ostream& out, std::ostream& err) {
  std::vector<std::string> args{"info", "--json"};
  for (const std::string& d : pluginDirs) args.insert(args.end(), {"--plugin-dir", d});
  // A library's name may look like an option ("-x.so").
  args.push_back("--");
  args.insert(args.end(), libraries.begin(), libraries.end());
  std::string capture;
  try {
    capture = tool::newTemporaryFile();
  } catch (const std::exception& e) {
    err << "plughost: note: cannot start the watched info process (" << e.what()
        << "); info runs in this process, without its watchdog\n";
    return -1;
  }
  std::ostringstream said;
  const int status =
      supervise(Supervision{timeout, "", {}, "info", false, capture}, args, out, said);
  const std::string text = readAndRemove(capture);
  if (status < 0) {
    err << said.str();
    return -1;
  }
  if (status != 0) {
    err << text << said.str();
    return status;
  }
  Json all;
  try {
    all = Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    err << "plughost: internal error: info's child wrote no description\n" << text;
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
    args.push_back("--entries");
    for (size_t k = next; k < files.size(); ++k) args.push_back(files[k].second);
    std::string capture;
    try {
      capture = tool::newTemporaryFile();
    } catch (const std::exception& e) {
      err << "plughost: note: cannot start the watched list process (" << e.what()
          << "); list runs in this process, without its watchdog\n";
      return next == 0 ? -1 : tool::exitCode(tool::ExitStatus::Internal);
    }
    std::ostringstream said;
    const int status =
        supervise(Supervision{timeout, "", {}, "list", false, capture}, args, out, said);
    const std::string text = readAndRemove(capture);
    if (status < 0) {
      err << said.str();
      return next == 0 ? -1 : tool::exitCode(tool::ExitStatus::Internal);
    }
    std::istringstream lines(text);
    std::string other;  // what the child wrote that is no entry
    for (std::string line; std::getline(lines, line);) {
      Json entry;
      try {
        entry = Json::parse(line);
      } catch (const nlohmann::json::exception&) {
        other += line + "\n";
        continue;
      }
      if (!entry.is_object() || next >= files.size()) continue;
      entry["folder"] = files[next].first;
      found.push_back(entry);
      ++next;
    }
    if (status == 0) break;
    if (next < files.size()) {
      const fs::path file(files[next].second);
      Json entry = Json::object();
      entry["folder"] = files[next].first;
      entry["plugin"] = file.stem().string();
      entry["file"] = file.generic_string();
      entry["error"] = said.str().empty() ? other : failureLine(said.str(), "list");
      found.push_back(entry);
      ++next;
    }
  }
  if (json) out << found.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  else printPluginList(out, found, LibraryFinder(listDirs).folders());
  return 0;
}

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
  TerminalTextBuffer outText(rawOut.rdbuf()), errText(rawErr.rdbuf());
  std::ostream out(&outText), err(&errText);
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
  if (*renderCommand && isolateRender) {
    const int status =
        superviseRender(render, std::vector<std::string>(argv + 1, argv + argc), out, err);
    if (status >= 0) return status;  // else no child could start: render here
  }
  if (*playCommand && isolateRender) {
    const int status =
        supervisePlay(play, std::vector<std::string>(argv + 1, argv + argc), out, err);
    if (status >= 0) return status;  // else no child could start: play here
  }

  if (*info && isolateRender) {
    const int status = watchedInfo(libraries, pluginDirs, json, libraryTimeout, out, err);
    if (status >= 0) return status;
  }
  if (*list && listEntries.empty() && isolateRender) {
    const int status = watchedList(listDirs, listJson, libraryTimeout, out, err);
    if (status >= 0) return status;
  }

  try {
    if (*info) showInfo(libraries, pluginDirs, json, out);
    if (*list && !listEntries.empty()) {
      LibraryFinder finder(listDirs);
      for (const std::string& file : listEntries)
        out << listEntry("", file, finder)
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << std::endl;
    } else if (*list) {
      const Json found = listPlugins(listDirs);
      if (listJson)
        out << found.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      else printPluginList(out, found, LibraryFinder(listDirs).folders());
    }
    if (*renderCommand) renderPatch(render, out, err);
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
  const int why = errno;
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
