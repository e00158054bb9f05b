/*
 * Turns the texts of a pin description into values the host can keep, and pin constants into names
 * for printing. A PinValue holds numbers as 32 raw bits, so a float passes through real and
 * setReal, while texts have a string of their own. defaultValue picks the form by data type, and
 * parseListText breaks a list text into labelled values.
 */
#include "host/pins.h"

#include <cstdlib>
#include <cstring>

namespace host {

// Copies the bits rather than converting them, so bits 0x3F800000 read as 1.0.
float PinValue::real() const {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void PinValue::setReal(float f) { std::memcpy(&bits, &f, sizeof f); }

namespace {
// Strips spaces only; tabs and other white space stay in the label.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}
}  // namespace

ListText parseListText(const std::string& text) {
  ListText list;
  if (text.rfind("range ", 0) == 0) {
    list.isRange = true;
    const char* p = text.c_str() + 6;
    char* end = nullptr;
    list.rangeLow = static_cast<int>(std::strtol(p, &end, 10));
    // Without a comma the upper end keeps its 0: "range 3" gives 3 and 0.
    if (end && *end == ',') list.rangeHigh = static_cast<int>(std::strtol(end + 1, nullptr, 10));
    list.items.push_back({std::to_string(list.rangeLow), list.rangeLow});
    list.items.push_back({std::to_string(list.rangeHigh), list.rangeHigh});
    return list;
  }
  size_t start = 0;
  int position = 0;
  // An empty text yields no items. A start equal to the size is still allowed, so "a," gives a
  // second item with an empty label.
  while (start <= text.size() && !text.empty()) {
    size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = item.find('=');
    ListItem li;
    if (eq == std::string::npos) {
      li.label = trim(item);
      // An item without "=" gets its position, counted from 0 over all items and not from the last
      // explicit value: in "a=5,b" the b gets 1.
      li.value = position;
    } else {
      li.label = trim(item.substr(0, eq));
      li.value = static_cast<int>(std::strtol(item.c_str() + eq + 1, nullptr, 10));
    }
    list.items.push_back(li);
    ++position;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return list;
}

PinValue defaultValue(const PinInfo& pin) {
  PinValue v;
  const std::string& t = pin.defaultText;
  switch (pin.desc.dataType) {
    case PT_SIGNAL:
      // "5" is stored as 0.5. Text that does not start with a number parses as 0 here and in the
      // other numeric cases.
      v.setReal(t.empty() ? 0.0f : static_cast<float>(std::strtod(t.c_str(), nullptr) * 0.1));
      break;
    case PT_FLOAT:
      v.setReal(t.empty() ? 0.0f : static_cast<float>(std::strtod(t.c_str(), nullptr)));
      break;
    case PT_TEXT: v.text = t; break;
    default:
      v.bits = t.empty() ? 0 : static_cast<int32_t>(std::strtol(t.c_str(), nullptr, 10));
      break;
  }
  return v;
}

const char* dataTypeName(int32_t type) {
  switch (type) {
    case PT_LIST: return "list";
    case PT_TEXT: return "text";
    case PT_BOOL: return "bool";
    case PT_SIGNAL: return "signal";
    case PT_FLOAT: return "float";
    case PT_INT: return "int";
    default: return "unknown";
  }
}

const char* directionName(int32_t direction) {
  switch (direction) {
    case PIN_IN: return "in";
    case PIN_OUT: return "out";
    case PIN_PROPERTY: return "property";
    default: return "unknown";
  }
}

// Names the known bits in table order, joined by "|"; zero flags give an empty string.
std::string flagNames(int32_t flags) {
  static const struct {
    int32_t bit;
    const char* name;
  } names[] = {{PF_LAST_REPEATS, "PF_LAST_REPEATS"},
               {PF_HOST_100, "PF_HOST_100"},
               {PF_PANEL, "PF_PANEL"},
               {PF_PANEL_AND_AUDIO, "PF_PANEL_AND_AUDIO"},
               {PF_HOST_10000, "PF_HOST_10000"}};
  std::string out;
  int32_t rest = flags;
  for (const auto& n : names) {
    if (flags & n.bit) {
      if (!out.empty()) out += "|";
      out += n.name;
      rest &= ~n.bit;
    }
  }
  // Bits that no table entry covered are printed together as one hexadecimal number, so an unknown
  // flag still shows up in the output.
  if (rest != 0) {
    if (!out.empty()) out += "|";
    out += "0x" + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(rest));
      return std::string(b);
    }();
  }
  return out;
}

}  // namespace host
