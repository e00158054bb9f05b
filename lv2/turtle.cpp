/*
 * Builds the Turtle text of a bundle purely as strings and opens no file. manifestTurtle writes
 * the short entry that names the binaries, pluginTurtle the full description with its ports. Both
 * start with the same prefix block and take their IRIs from one BundleFacts, so their statements
 * meet on the same subjects. Texts pass through turtleString and floats through number, while IRIs
 * and port symbols are written as given. The order of PortMap::ports becomes the port numbering.
 */
#include "lv2/turtle.h"

#include <cctype>
#include <cstdio>
#include <limits>

namespace lv2wrap {

// Only spaces are trimmed; a tab at either end stays and becomes %09. " My Mod " gives
// urn:patchloom:My%20Mod, and an id that is empty or all spaces gives the bare prefix.
std::string pluginUri(const std::string& uniqueId) {
  size_t first = uniqueId.find_first_not_of(' ');
  size_t last = uniqueId.find_last_not_of(' ');
  const std::string id = first == std::string::npos ? "" : uniqueId.substr(first, last - first + 1);
  std::string uri = "urn:patchloom:";
  // Bytes are taken as unsigned because isalnum is undefined for most negative values, and a
  // sign-extended byte would print more than two hex digits.
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

std::string uiUri(const std::string& pluginUri) { return pluginUri + "#ui"; }

// Every quote is escaped, not just runs of three, so a text that ends in a quote cannot merge with
// the closing marks.
std::string turtleString(const std::string& text) {
  std::string out = "\"\"\"";
  for (unsigned char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n' || c == '\t') out += static_cast<char>(c);
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      char esc[12];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    } else if (c >= 0x80) {
      // Module texts are 8-bit Windows text; in Turtle they become the same
      // Latin-1 characters, written as escapes so the file stays UTF-8.
      char esc[12];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"\"\"";
}

namespace {

// A float as Turtle reads it back: a decimal that round-trips.
std::string number(float v) {
  // Nine significant digits bring any finite float back exactly: 0.1f prints as 0.100000001.
  char b[64];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
  std::string s = b;
  // Without a point or exponent Turtle would read an integer, so 1 becomes 1.0, while 1e+10 is
  // left alone.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// Adds no escaping, so s must already be a valid IRI reference; a bare file name resolves relative
// to the document.
std::string iri(const std::string& s) { return "<" + s + ">"; }

}  // namespace

std::string manifestTurtle(const BundleFacts& f) {
  std::string t = kPrefixes;
  t += iri(f.uri) + "\n  a lv2:Plugin ;\n  lv2:binary " + iri(f.wrapperFile) +
       " ;\n  rdfs:seeAlso " + iri(f.description) + " .\n";
  if (!f.uiFile.empty())
    t += "\n" + iri(uiUri(f.uri)) + "\n  a ui:X11UI ;\n  ui:binary " + iri(f.uiFile) +
         " ;\n  rdfs:seeAlso " + iri(f.description) + " .\n";
  return t;
}

std::string pluginTurtle(const BundleFacts& f, const PortMap& map) {
  std::string t = kPrefixes;
  // A pass ahead of the port list, since the group references come before the ports; a group is
  // named and defined only if some port belongs to it.
  bool inputs = false, outputs = false;
  for (const Port& p : map.ports) {
    inputs = inputs || p.kind == PortKind::AudioIn;
    outputs = outputs || p.kind == PortKind::AudioOut;
  }
  t += iri(f.uri) + "\n  a lv2:Plugin ;\n  doap:name " + turtleString(f.name) +
       " ;\n  rdfs:comment " + turtleString(f.about) + " ;\n";
  // Only the transport port needs URIDs; lv2apply, for one, offers none.
  if (map.timePort >= 0) t += "  lv2:requiredFeature urid:map ;\n";
  t += "  lv2:optionalFeature ";
  t += f.hardRealTime ? "lv2:hardRTCapable" : "lv2:isLive";
  t += " ;\n";
  if (inputs) t += "  pg:mainInput " + iri(f.uri + "#inputs") + " ;\n";
  if (outputs) t += "  pg:mainOutput " + iri(f.uri + "#outputs") + " ;\n";
  if (!f.uiFile.empty()) t += "  ui:ui " + iri(uiUri(f.uri)) + " ;\n";
  // Every statement ends in ";"; the last one, the type, closes with ".".
  for (size_t k = 0; k < map.ports.size(); ++k) {
    const Port& p = map.ports[k];
    // The ports form one object list: the first opens lv2:port, the later ones join it with a
    // comma.
    t += k == 0 ? "  lv2:port [\n" : " , [\n";
    switch (p.kind) {
      case PortKind::AudioIn: t += "    a lv2:InputPort , lv2:AudioPort ;\n"; break;
      case PortKind::AudioOut: t += "    a lv2:OutputPort , lv2:AudioPort ;\n"; break;
      case PortKind::Time:
        t += "    a lv2:InputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
             "    atom:supports time:Position ;\n    lv2:designation lv2:control ;\n";
        break;
      default: t += "    a lv2:InputPort , lv2:ControlPort ;\n"; break;
    }
    // The index is the position in map.ports, and the UI looks ports up by the same number. The
    // symbol is not escaped, so it must hold no quote or backslash.
    t += "    lv2:index " + std::to_string(k) + " ;\n    lv2:symbol \"" + p.symbol +
         "\" ;\n    lv2:name " + turtleString(p.name);
    if (p.kind == PortKind::AudioIn) t += " ;\n    pg:group " + iri(f.uri + "#inputs");
    if (p.kind == PortKind::AudioOut) t += " ;\n    pg:group " + iri(f.uri + "#outputs");
    // Each property here brings its own leading ";", so whichever comes last leaves nothing open
    // before the closing bracket.
    if (p.kind == PortKind::SignalValue || p.kind == PortKind::Setting ||
        p.kind == PortKind::Gain) {
      t += " ;\n    lv2:default " + number(p.defaultValue) + " ;\n    lv2:minimum " +
           number(p.minimum) + " ;\n    lv2:maximum " + number(p.maximum);
      if (p.integer) t += " ;\n    lv2:portProperty lv2:integer";
      if (p.toggled) t += " ;\n    lv2:portProperty lv2:toggled";
      if (p.enumeration) t += " ;\n    lv2:portProperty lv2:enumeration";
      if (p.kind == PortKind::Gain) t += " ;\n    units:unit units:pc";
      for (const ScalePoint& s : p.points)
        t += " ;\n    lv2:scalePoint [ rdfs:label " + turtleString(s.label) + " ; rdf:value " +
             number(static_cast<float>(s.value)) + " ]";
    }
    t += "\n  ]";
  }
  // Without ports the text so far ends in ";". Stating the type a second time adds no new fact and
  // gives the full stop something to close.
  t += map.ports.empty() ? "  a lv2:Plugin .\n" : " .\n";
  if (inputs)
    t += "\n" + iri(f.uri + "#inputs") +
         "\n  a pg:InputGroup ;\n  lv2:symbol \"inputs\" ;\n  rdfs:label \"Inputs\" .\n";
  if (outputs)
    t += "\n" + iri(f.uri + "#outputs") +
         "\n  a pg:OutputGroup ;\n  lv2:symbol \"outputs\" ;\n  rdfs:label \"Outputs\" .\n";
  if (!f.uiFile.empty())
    t += "\n" + iri(uiUri(f.uri)) +
         "\n  lv2:optionalFeature ui:parent , ui:resize , ui:idleInterface ;\n"
         "  lv2:extensionData ui:idleInterface , ui:showInterface .\n";
  return t;
}

}  // namespace lv2wrap
