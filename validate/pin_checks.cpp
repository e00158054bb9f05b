// Pin checks: the descriptions a module gives, its list texts, and the
// members its descriptions name.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/audio_instance.h"
#include "validate/check_groups.h"
#include "validate/loaded_image.h"
#include "validate/session.h"

namespace validate {
namespace {

// Bounds the first loop of checkDescriptions for a module that answers yes to each index. Exactly
// 4096 pins still pass; an answer for index 4096, the 4097th pin, fails.
constexpr int kPinLimit = 4096;
// Bits outside this mask are reported as unknown, so a flag added to the protocol must be added
// here too.
constexpr int32_t kKnownFlags =
    PF_LAST_REPEATS | PF_HOST_100 | PF_PANEL | PF_PANEL_AND_AUDIO | PF_HOST_10000;

bool describe(host::AudioInstance& inst, int32_t index, PinDescription* d) {
  return inst.dispatch(AM_DESCRIBE_PIN, index, 0, d) != 0;
}

// An empty result means no fault; otherwise the words complete a sentence such as "name is null".
// It accepts bytes 0x20 to 0x7E and reads at most 4096 bytes, so the longest text that passes has
// 4095 characters and its zero. Callers may treat a text as a C string only after an empty result,
// and must still allow for null where mayBeNull is set.
std::string textFault(const char* text, bool mayBeNull) {
  if (text == nullptr) return mayBeNull ? "" : "is null";
  for (size_t k = 0; k < 4096; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == 0) return "";
    if (c < 0x20 || c >= 0x7F) return "holds the byte " + hex(c, 2) + " at " + std::to_string(k);
  }
  return "has no end within 4096 bytes";
}

bool isKnownType(int32_t t) {
  return t == PT_LIST || t == PT_TEXT || t == PT_BOOL || t == PT_SIGNAL || t == PT_FLOAT ||
         t == PT_INT;
}

// Bytes of the member a description's data type names.
size_t memberSize(int32_t type) {
  // Text and signal members hold a pointer, so the size is the pointer's and not that of what it
  // leads to. A list member has 2 bytes, which is why checkLists holds values to the 16-bit range.
  // Zero marks an unknown type, which checkMembers passes over.
  switch (type) {
    case PT_LIST: return 2;
    case PT_BOOL: return 1;
    case PT_FLOAT:
    case PT_INT: return 4;
    case PT_TEXT:
    case PT_SIGNAL: return sizeof(void*);
    default: return 0;
  }
}

// Compares raw bytes, so a text at another address counts as different even if it reads the same.
// Records must be filled alike before the call, or bytes the module leaves alone would differ.
bool sameWords(const PinDescription& a, const PinDescription& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void checkDescriptions(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  host::AudioInstance inst(lib);
  ctx.stage("AM_DESCRIBE_PIN from 0 up");
  std::vector<PinDescription> first;
  // The pin count is the first index the module refuses; the instance is not open yet.
  for (int j = 0;; ++j) {
    PinDescription d{};
    if (!describe(inst, j, &d)) break;
    if (j >= kPinLimit)
      ctx.fail("describes more than " + std::to_string(kPinLimit) + " pins: never answers false");
    first.push_back(d);
  }
  const int count = static_cast<int>(first.size());
  ctx.note(std::to_string(count) + " pins described");

  ctx.stage("AM_DESCRIBE_PIN outside the pins");
  // With 5 pins this asks for -1, -2, 5, 6, 105 and the two ends of the int range, all of which
  // must be refused.
  for (int32_t index : {-1, -2, count, count + 1, count + 100, INT_MAX, INT_MIN}) {
    PinDescription d;
    // Filled with a nonzero pattern, so that a module clearing the record shows up too; in a
    // zeroed record that write would go unseen.
    std::memset(&d, 0xA5, sizeof d);
    PinDescription before = d;
    if (describe(inst, index, &d)) {
      const std::string where = index < 0 ? "below 0"
                                          : "past its last pin (" + std::to_string(count) +
                                                " pins, 0 to " + std::to_string(count - 1) + ")";
      ctx.issue("AM_DESCRIBE_PIN(" + std::to_string(index) + ") answered 1, " + where);
    }
    // Tested apart from the answer: a module that refuses the index but still touches the record
    // is reported as well.
    if (!sameWords(d, before))
      ctx.issue("AM_DESCRIBE_PIN(" + std::to_string(index) + ") wrote into the record");
  }

  ctx.stage("each description, alone");
  for (int j = 0; j < count; ++j) {
    const PinDescription& d = first[static_cast<size_t>(j)];
    const std::string pin = "pin " + std::to_string(j);
    // No null is allowed here, so an empty fault also proves the name can be read, which the next
    // test for an empty name depends on.
    const std::string nameFault = textFault(d.name, false);
    if (!nameFault.empty()) ctx.issue(pin + ": name " + nameFault);
    else if (d.name[0] == '\0') ctx.issue(pin + ": name is empty");
    // The name is quoted only if it passed, so a null or unterminated name is not read again for
    // the report.
    const std::string label = d.name && nameFault.empty() ? pin + " " + quoted(d.name) : pin;
    const std::string defaultFault = textFault(d.defaultText, true);
    if (!defaultFault.empty()) ctx.issue(label + ": defaultText " + defaultFault);
    const std::string listFault = textFault(d.listText, true);
    if (!listFault.empty()) ctx.issue(label + ": listText " + listFault);
    if (!isKnownType(d.dataType))
      ctx.issue(label + ": data type " + std::to_string(d.dataType) +
                " is not one of 0, 1, 4, 5, 6, 8");
    if (d.direction != PIN_IN && d.direction != PIN_OUT && d.direction != PIN_PROPERTY)
      ctx.issue(label + ": direction " + std::to_string(d.direction) +
                " is not PIN_IN, PIN_OUT or PIN_PROPERTY");
    if ((d.flags & ~kKnownFlags) != 0)
      ctx.issue(label + ": flags " + hex(static_cast<uint32_t>(d.flags)) + " hold unknown bits");
    if ((d.flags & PF_LAST_REPEATS) != 0 && j != count - 1)
      ctx.issue(label + ": PF_LAST_REPEATS on a description that is not the last");
    // The record was zeroed before the call, so a nonzero word here can only come from the module.
    if (d.reserved7 != 0) ctx.issue(label + ": word 7 was written");
    // The default of a signal input or property must be a number to its last character: "0.5"
    // passes, while "0.5 V" stops at the space and is reported. Null and empty defaults are
    // allowed. The test of defaultFault comes before the text is read, so strtod meets a
    // terminated string.
    if (d.dataType == PT_SIGNAL && d.direction != PIN_OUT && d.defaultText != nullptr &&
        defaultFault.empty() && d.defaultText[0] != '\0') {
      char* end = nullptr;
      std::strtod(d.defaultText, &end);
      if (end == d.defaultText || *end != '\0')
        ctx.issue(label + ": default " + quoted(d.defaultText) + " is not a number");
    }
  }

  // Pins are named one way in every report: `pin N "Name"`, the name as the
  // first answer gave it.
  const auto labelOf = [&](int j) {
    const char* name = first[static_cast<size_t>(j)].name;
    const std::string pin = "pin " + std::to_string(j);
    return name != nullptr && textFault(name, false).empty() ? pin + " " + quoted(name) : pin;
  };

  // A patch names a pin by its name: of two pins with one name it reaches
  // only the first.
  for (int j = 0; j < count; ++j) {
    const char* name = first[static_cast<size_t>(j)].name;
    if (name == nullptr || !textFault(name, false).empty()) continue;
    // Looks at earlier pins only and stops at the first match, so each later pin gets one warning
    // at most. If pins 0, 1 and 2 share a name, 1 and 2 are each reported against 0.
    for (int k = 0; k < j; ++k) {
      const char* earlier = first[static_cast<size_t>(k)].name;
      if (earlier == nullptr || !textFault(earlier, false).empty() || std::strcmp(name, earlier))
        continue;
      ctx.warn("pin " + std::to_string(j) + " " + quoted(name) + " has the name of pin " +
               std::to_string(k) + ": a patch addresses pins by name and cannot reach pin " +
               std::to_string(j));
      break;
    }
  }

  // The same answer for an index whenever and in whatever order it is asked.
  ctx.stage("descriptions asked again, in other orders");
  std::vector<int> order;
  // Backwards once, then twice as many random picks as there are pins: for 3 pins that is 2, 1, 0
  // and six draws. With no pins both loops are empty and uniform() is not called with an upper
  // bound of -1.
  for (int j = count - 1; j >= 0; --j) order.push_back(j);
  for (int k = 0; k < count * 2; ++k) order.push_back(ctx.uniform(0, count - 1));
  for (int j : order) {
    // Zeroed just as in the first pass, which the byte comparison needs.
    PinDescription d{};
    if (!describe(inst, j, &d) || !sameWords(d, first[static_cast<size_t>(j)])) {
      ctx.issue(labelOf(j) + ": description differs when asked again");
      break;
    }
  }
  ctx.stage("descriptions after open");
  // Opened only now, because the rounds above compare answers given before opening; here the same
  // answers must survive it.
  inst.open();
  for (int j = 0; j < count; ++j) {
    PinDescription d{};
    if (!describe(inst, j, &d) || !sameWords(d, first[static_cast<size_t>(j)])) {
      ctx.issue(labelOf(j) + ": description differs after open");
      break;
    }
  }
  ctx.stage("descriptions of a second instance");
  // Made while the first instance is still alive, so the two objects have different addresses. It
  // is not opened, and is compared with the first instance's answers from before its open.
  host::AudioInstance other(lib);
  const uintptr_t objectA = reinterpret_cast<uintptr_t>(inst.plug()->object);
  const uintptr_t objectB = reinterpret_cast<uintptr_t>(other.plug()->object);
  for (int j = 0; j < count; ++j) {
    // A copy, so that the member address can be replaced below without changing the reference
    // list.
    PinDescription a = first[static_cast<size_t>(j)], b{};
    if (!describe(other, j, &b)) {
      ctx.issue(labelOf(j) + ": a second instance does not describe it");
      break;
    }
    // Members lie at the same place within each instance.
    const bool relative = a.variable && b.variable &&
                          reinterpret_cast<uintptr_t>(a.variable) - objectA ==
                              reinterpret_cast<uintptr_t>(b.variable) - objectB;
    // Member addresses differ between instances, so offsets are compared instead. With objects at
    // 0x1000 and 0x5000, members at 0x1040 and 0x5040 both lie at 0x40; the address is then made
    // equal and the comparison covers the other fields. If only one is null, it stays as it is and
    // the comparison reports it.
    if (relative || (!a.variable && !b.variable)) a.variable = b.variable;
    if (!sameWords(a, b)) {
      ctx.issue(labelOf(j) + ": a second instance describes it otherwise");
      break;
    }
  }
}

// Whole-text integer in int16 range.
bool parseValue(const std::string& text, long& value) {
  // Spaces around the number are dropped: " 12 " gives 12, while "12a", an empty text and spaces
  // alone are refused. The 16-bit range is left to the callers. After a refusal the value may
  // already be overwritten, as "12a" leaves 12 in it; a text of spaces leaves it alone.
  size_t a = text.find_first_not_of(' ');
  size_t b = text.find_last_not_of(' ');
  if (a == std::string::npos) return false;
  const std::string t = text.substr(a, b - a + 1);
  char* end = nullptr;
  value = std::strtol(t.c_str(), &end, 10);
  return end != t.c_str() && *end == '\0';
}

void checkLists(CheckContext& ctx) {
  host::AudioInstance inst(ctx.library());
  int lists = 0;
  for (const host::PinInfo& p : inst.pins()) {
    if (p.desc.dataType != PT_LIST) continue;
    ++lists;
    const std::string label = pinLabel(p);
    if (p.desc.listText == nullptr || p.listText.empty()) {
      ctx.issue(label + ": a list pin without a list text");
      continue;
    }
    const std::string& text = p.listText;
    std::vector<long> values;
    // The prefix has six characters and no comma, so the comma lies at 6 or later and the lengths
    // below cannot go negative. For "range 0,10" it is at 7, giving "0" and "10".
    if (text.rfind("range ", 0) == 0) {
      const size_t comma = text.find(',');
      long low = 0, high = 0;
      if (comma == std::string::npos || !parseValue(text.substr(6, comma - 6), low) ||
          !parseValue(text.substr(comma + 1), high)) {
        ctx.issue(label + ": " + quoted(text) + " is not \"range A,B\" with two integers");
        continue;
      }
      if (low > high) ctx.issue(label + ": " + quoted(text) + " runs from high to low");
      if (low < INT16_MIN || high > INT16_MAX)
        ctx.issue(label + ": " + quoted(text) + " leaves the 16-bit member's range");
      // The 16-bit range has 65536 values, so the limit of 70000 cuts short only ranges already
      // reported, which could otherwise fill memory. A range from high to low gives no values, so
      // a default is then reported too.
      for (long v = low; v <= high && values.size() < 70000; ++v) values.push_back(v);
    } else {
      int labelled = 0, bare = 0;
      size_t start = 0;
      long position = 0;
      // Runs once per comma and once more for the rest, so a comma at the end yields an empty last
      // item, reported as having no label.
      for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        if (name.find_first_not_of(' ') == std::string::npos)
          ctx.issue(label + ": item " + std::to_string(position) + " of " + quoted(text) +
                    " has no label");
        // A bare item's value is its position, whatever value came before it: "A,B=5,C" gives 0, 5
        // and 2, and is then reported for mixing both styles.
        long v = position;
        if (eq != std::string::npos) {
          ++labelled;
          // After this report the loop goes on with whatever v holds, so the value count still
          // matches the item count for the comparison with the host below.
          if (!parseValue(item.substr(eq + 1), v))
            ctx.issue(label + ": item " + quoted(item) + " has no integer after \"=\"");
        } else {
          ++bare;
        }
        if (v < INT16_MIN || v > INT16_MAX)
          ctx.issue(label + ": value " + std::to_string(v) + " leaves the 16-bit member's range");
        values.push_back(v);
        ++position;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (labelled > 0 && bare > 0)
        ctx.issue(label + ": " + quoted(text) + " mixes items with and without values");
      // Compares the number of items alone; their values and labels are not compared with the
      // host's reading.
      if (host::parseListText(text).items.size() != values.size())
        ctx.issue(label + ": the host reads " + quoted(text) + " as another number of items");
    }
    if (!p.defaultText.empty()) {
      // The default must be a number from the list, not a label: for "Sine,Saw" the default "1"
      // passes, "2" is not in the list and "Saw" is not an integer.
      long d = 0;
      if (!parseValue(p.defaultText, d)) {
        ctx.issue(label + ": default " + quoted(p.defaultText) + " is not an integer");
      } else if (std::find(values.begin(), values.end(), d) == values.end()) {
        ctx.issue(label + ": default " + quoted(p.defaultText) + " is not a value of its list");
      }
    }
  }
  ctx.note(std::to_string(lists) + " list pins");
}

void checkMembers(CheckContext& ctx) {
  host::AudioInstance inst(ctx.library());
  ctx.stage("open");
  inst.open();
  struct Member {
    const host::PinInfo* pin;
    uintptr_t at;
    size_t size;
  };
  std::vector<Member> members;
  for (const host::PinInfo& p : inst.pins()) {
    if (p.desc.variable == nullptr) continue;
    const size_t size = memberSize(p.desc.dataType);
    if (size == 0) continue;
    // A member that fails is left out of the list, because the steps below write to and read from
    // the addresses kept there.
    if (!isWritableMemory(p.desc.variable, size)) {
      ctx.issue(pinLabel(p) + ": its member at " +
                hex(reinterpret_cast<uintptr_t>(p.desc.variable)) + " is not writable memory");
      continue;
    }
    members.push_back({&p, reinterpret_cast<uintptr_t>(p.desc.variable), size});
  }
  // Both overlap tests treat a member as running up to but not including at + size. Four bytes at
  // 0x100 and two at 0x104 only touch and pass; two at 0x102 overlap. Starting b at a + 1 reports
  // each pair once.
  const uintptr_t plug = reinterpret_cast<uintptr_t>(inst.plug());
  for (size_t a = 0; a < members.size(); ++a) {
    const Member& m = members[a];
    if (m.at < plug + sizeof(AudioPlug) && plug < m.at + m.size)
      ctx.issue(pinLabel(*m.pin) + ": its member lies inside the plug");
    for (size_t b = a + 1; b < members.size(); ++b) {
      const Member& n = members[b];
      if (m.at < n.at + n.size && n.at < m.at + m.size)
        ctx.issue(pinLabel(*m.pin) + " and " + pinLabel(*n.pin) + ": their members overlap");
    }
  }
  // Every member takes a value written to it and keeps it while the others
  // are written.
  ctx.stage("writing every member");
  // Filled in the order of members, so the same index serves both lists. Each copy is taken right
  // after its own write; for text and signal pins it holds the pointer, not what it leads to.
  std::vector<std::vector<unsigned char>> written;
  for (const Member& m : members) {
    inst.writeValue(m.pin->descriptionIndex, randomValue(ctx, *m.pin));
    written.emplace_back(reinterpret_cast<const unsigned char*>(m.at),
                         reinterpret_cast<const unsigned char*>(m.at) + m.size);
  }
  // Must come before the status events and the block below, in which the module itself may change
  // its members. A difference here points to a write for another pin that reached into this
  // member.
  for (size_t k = 0; k < members.size(); ++k)
    if (std::memcmp(reinterpret_cast<const void*>(members[k].at), written[k].data(),
                    members[k].size) != 0)
      ctx.issue(pinLabel(*members[k].pin) +
                ": its member lost its value when other pins were written");
  ctx.stage("status events and a block after every member was written");
  // A negative audioIndex means there is no index to send an event for, so such pins are passed
  // over.
  for (const Member& m : members)
    if (m.pin->audioIndex >= 0) inst.sendPinStatus(m.pin->audioIndex, STATUS_ONCE);
  checkedProcess(ctx, inst, 0, inst.blockSize(), CallRules{}, "after writing every member");
  ctx.note(std::to_string(members.size()) + " members written");
}

}  // namespace

// Like the other tables, this is the way in to the functions above, which cannot be named from
// another file.
std::vector<Check> pinChecks() {
  return {
      {"pins.descriptions", 2, 30, &checkDescriptions,
       "descriptions valid, stable, and false outside the pins with the record untouched"},
      {"pins.lists", 2, 30, &checkLists,
       "list texts parse, values fit the 16-bit member, defaults are in the list"},
      {"pins.members", 2, 30, &checkMembers,
       "every pin's member is writable and overlaps no other"},
  };
}

}  // namespace validate
