/*
 * Checks names part by part and gives the first fault as text, with an empty string for a usable
 * name; the other functions compare, match and quote names. Letter case is folded for ASCII only,
 * so the results do not depend on the locale.
 */
#include "plughost/patch/file_names.h"

#include <nlohmann/json.hpp>

namespace plughost {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows opens these as devices whatever extension follows ("NUL.wav"),
// and ignores spaces before the extension ("NUL .wav").
bool isDeviceName(const std::string& part) {
  // Cut at the first dot, so "nul.tar.gz" is tested as "NUL".
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = upper(c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
    return false;
  // Just one digit may follow: "COM1" is a device, "COM10" is not.
  const std::string digit = base.substr(3);
  // 1 to 9, and the superscripts 1, 2 and 3 in UTF-8, which Windows counts as digits here.
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Why one folder or file name cannot be used, or "".
std::string partFault(const std::string& part) {
  if (part.empty()) return "an empty folder or file name";
  if (part == "..") return "\"..\" leads out of the output folder";
  for (char c : part) {
    // Where char is signed, UTF-8 bytes above 0x7F are negative and would pass for control
    // characters without the cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "a control character";
    if (c == ':') return "a colon (Windows reads it as a drive or a stream)";
  }
  // This also refuses "." as a part.
  if (part.back() == '.' || part.back() == ' ') return "a trailing dot or space (Windows drops it)";
  if (isDeviceName(part))
    return "\"" + part.substr(0, part.find('.')) + "\" is a Windows device name";
  return "";
}

}  // namespace

std::string fileNameFault(const std::string& name, bool folders) {
  if (name.empty()) return "an empty name";
  const bool separator = name.find_first_of("/\\") != std::string::npos;
  if (separator && !folders) return "a folder separator";
  if (name[0] == '/' || name[0] == '\\') return "an absolute path";
  size_t start = 0;
  while (true) {
    // "a/b.wav" is checked as "a", then "b.wav". A doubled or trailing separator leaves an empty
    // part, which partFault refuses.
    const size_t end = name.find_first_of("/\\", start);
    const std::string fault =
        partFault(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!fault.empty()) return fault;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::string sameFileKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c == '\\') c = '/';
#if defined(_WIN32)
    c = lower(c);
#endif
  }
  return key;
}

bool hasExtension(const std::string& name, const std::string& extension) {
  if (name.size() < extension.size()) return false;
  for (size_t k = 0; k < extension.size(); ++k)
    if (lower(name[name.size() - extension.size() + k]) != lower(extension[k])) return false;
  return true;
}

std::string quotedName(const std::string& name) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw while
  // a message is being built.
  return nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace plughost
