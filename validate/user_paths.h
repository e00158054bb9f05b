// Paths and commands in the form of the shell the user ran the validator
// from: under wine that is the Unix shell, so a Windows path becomes its Unix
// path and the program is started through the project's wine wrapper.
#pragma once

#include <string>

namespace validate {

// True when this Windows program runs under wine.
bool runningUnderWine();

// `path` as the user's shell names it (under wine its Unix path; elsewhere
// unchanged).
std::string userPath(const std::string& path);

// A word for the shell: quoted if it holds anything the shell would read.
std::string shellQuoted(const std::string& word);

// The command that starts `program` from the user's shell: the program
// itself, or under wine the wine wrapper followed by its Unix path.
std::string userProgramCommand(const std::string& program);

}  // namespace validate
