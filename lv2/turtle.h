// The bundle's Turtle: the plug-in's URI from the module's unique id, texts
// escaped, and the two files a bundle holds (manifest.ttl and the plug-in's
// description).
#pragma once

#include <string>

#include "lv2/port_map.h"

namespace lv2wrap {

// "urn:patchloom:" and the unique id without blanks at either end, every
// byte other than letters, digits and "-._~" percent-encoded: an id may
// hold anything, a URI may not.
std::string pluginUri(const std::string& uniqueId);
std::string uiUri(const std::string& pluginUri);

// A Turtle long string literal ("""..."""), with backslash, quote and
// control bytes escaped, so any about text stays one literal.
std::string turtleString(const std::string& text);

struct BundleFacts {
  std::string uri;
  std::string name, about;
  std::string wrapperFile;  // the plug-in binary in the bundle
  std::string uiFile;       // the UI binary, or "" for none
  std::string description;  // file name of the plug-in's Turtle
  bool hardRealTime = false;
};

std::string manifestTurtle(const BundleFacts& facts);
std::string pluginTurtle(const BundleFacts& facts, const PortMap& map);

}  // namespace lv2wrap
