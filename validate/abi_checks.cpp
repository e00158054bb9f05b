// ABI checks: what the library exports, how it tells who it is, the words of
// the plugs it makes, and the calling convention across every call.
#include <climits>
#include <cstring>
#include <set>

#include "framework/abi/audio_protocol.h"
#include "framework/abi/panel_protocol.h"
#include "validate/binary_image.h"
#include "validate/check_groups.h"
#include "validate/guarded_library.h"
#include "validate/loaded_image.h"
#include "validate/session.h"

namespace validate {
namespace {

// The word that memset with 0xA5 leaves in each 32-bit field. A field still equal to it after a
// call counts as not written.
constexpr uint32_t kSentinel = 0xA5A5A5A5u;

// Answers every request with nothing, as a host that keeps no state; texts
// are empty rather than null.
intptr_t PLUG_CDECL quietHost(ModulePlug*, int32_t opcode, int32_t, int32_t, void* ptr, float) {
  if (opcode == GH_GET_TEXT) return reinterpret_cast<intptr_t>("");
  // The four bytes at ptr become zero, so a caller that reads its buffer back gets zero bits
  // instead of leftovers.
  if (opcode == GH_GET_VALUE && ptr != nullptr) std::memset(ptr, 0, 4);
  return 0;
}

// A NUL-terminated text of printable characters (and, where allowed, line
// breaks), at most 4096 bytes; "" if valid, else what is wrong.
std::string textFault(const char* text, bool lines) {
  // Null is sorted out first because the loop reads through the pointer.
  if (text == nullptr) return "is null";
  // The terminator must be among the first 4096 bytes, so the longest valid text has 4095
  // characters.
  for (size_t k = 0; k < 4096; ++k) {
    // Unsigned, so a byte such as 0xE9 is reported as E9 even where plain char is signed.
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == 0) return "";
    const bool ok = (c >= 0x20 && c < 0x7F) || (lines && (c == '\n' || c == '\r' || c == '\t'));
    if (!ok) return "holds the byte " + hex(c, 2) + " at " + std::to_string(k);
  }
  return "has no end within 4096 bytes";
}

// Reads the identity, then makes one audio instance and closes it. Here and in the checks below,
// ctx.issue records a finding and the check goes on, while the code after ctx.fail relies on that
// call not returning: the dispatch below uses plug untested.
void checkLoad(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  // The identity first: the validator takes this note as "loaded".
  const ModuleProperties& id = lib.identity();
  ctx.note(std::string("name ") + quoted(id.name ? id.name : "(null)") + ", unique id " +
           quoted(id.uniqueId ? id.uniqueId : "(null)") + ", framework " +
           std::to_string(id.sdkVersion) +
           (lib.hasPanel() ? ", with a panel part" : ", audio part only"));
  // One instance, made and closed: a library that cannot make one (or never
  // returns from trying) is known before every other check tries.
  ModulePlug* plug = lib.makeModule(0, MODULE_TYPE_AUDIO, &quietHost, nullptr);
  if (plug == nullptr) ctx.fail("makeModule(0, 1) answered null");
  ctx.stage("AM_CLOSE of that instance");
  asAudioPlug(plug)->dispatch(plug, AM_CLOSE, 0, 0, nullptr, 0.0f);
}

// Works on the file at libraryPath and calls nothing in the library. The names are compared in
// both directions: a file exporting getModuleProperties and foo gets two issues, one for foo and
// one for makeModule.
void checkExports(CheckContext& ctx) {
  std::string why;
  const auto names = exportedNames(ctx.libraryPath(), &why);
  // Without a list there is nothing to compare, and the loop below dereferences names.
  if (!names) ctx.fail(why);
  const std::set<std::string> wanted = {"getModuleProperties", "makeModule"};
  std::set<std::string> seen;
  for (const std::string& n : *names) {
    if (wanted.count(n) == 0) ctx.issue("exports " + quoted(n) + " beside the two entry points");
    seen.insert(n);
  }
  for (const std::string& w : wanted)
    if (seen.count(w) == 0) ctx.issue("does not export " + w);
  // Counts the entries as listed, so a name exported twice counts twice here, though seen holds it
  // once.
  ctx.note("exports: " + std::to_string(names->size()) + " names");
}

// Fills each ModuleProperties with 0xA5 before a call and looks at which words changed. The
// version and the panel flag found by the first call decide what the later steps expect.
void checkIdentity(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  ModuleProperties props;
  std::memset(&props, 0xA5, sizeof props);
  ctx.stage("getModuleProperties(0)");
  // Any other answer ends the check, because the text pointers could still hold the fill pattern
  // and textFault would read through them.
  if (lib.getModuleProperties(0, &props) != 1) ctx.fail("getModuleProperties(0) did not answer 1");
  const struct {
    const char* field;
    const char* text;
    bool lines;
  } texts[] = {{"name", props.name, false},
               {"uniqueId", props.uniqueId, false},
               {"about", props.about, true}};
  for (const auto& t : texts) {
    const std::string fault = textFault(t.text, t.lines);
    // The first character is read only after textFault found nothing, so the pointer is not null
    // here. A text that starts with a line break counts as empty; only about can get that far with
    // one, since the other two may not hold line breaks.
    if (!fault.empty()) ctx.issue(std::string(t.field) + " " + fault);
    else if (t.text[0] == '\0' || t.text[0] == '\n') ctx.issue(std::string(t.field) + " is empty");
  }
  if (static_cast<uint32_t>(props.unused3) != kSentinel)
    ctx.issue("word 3 of ModuleProperties was written");
  // A library may leave flags alone. The fill pattern must then not be taken for flag bits, so
  // both tests of flags ask this first.
  const bool flagsWritten = static_cast<uint32_t>(props.flags) != kSentinel;
  if (flagsWritten && (props.flags & ~(MP_PANEL | MP_FLAG_80)) != 0)
    ctx.issue("flags " + hex(static_cast<uint32_t>(props.flags)) +
              " hold bits other than MP_PANEL and MP_FLAG_80");
  const int32_t version = props.sdkVersion;
  // An unknown version ends the check, since the panel rule and the comparison for other indices
  // both build on it.
  if (version != 2120 && version != 2170 && version != 2230)
    ctx.fail("sdkVersion is " + std::to_string(version) + ", not 2120, 2170 or 2230");
  const bool panelFlag = flagsWritten && (props.flags & MP_PANEL) != 0;
  if (panelFlag && version < 2170)
    ctx.issue("sets MP_PANEL with framework 2120, which has no panel part");

  // A second call tells the same, and the first call's texts stay valid.
  const std::string name = props.name, uniqueId = props.uniqueId, about = props.about;
  ModuleProperties again;
  std::memset(&again, 0xA5, sizeof again);
  lib.getModuleProperties(0, &again);
  // The null tests stand before the comparisons because comparing a std::string with a null char
  // pointer would read through it.
  if (!again.name || !again.uniqueId || !again.about || name != again.name ||
      uniqueId != again.uniqueId || about != again.about)
    ctx.issue("a second getModuleProperties(0) tells another identity");
  // Reads the first call's pointers again and compares them with the copies taken before the
  // second call. A library that rebuilds its texts in one shared buffer with other content shows
  // up here.
  if (name != props.name || uniqueId != props.uniqueId || about != props.about)
    ctx.issue("the texts of the first getModuleProperties(0) changed after the second");

  // Other indices: 0, and nothing written but, perhaps, the version.
  for (int32_t index : {1, 2, -1, 100, INT_MAX, INT_MIN}) {
    ctx.stage("getModuleProperties(" + std::to_string(index) + ")");
    ModuleProperties other;
    std::memset(&other, 0xA5, sizeof other);
    // Both the answer and the struct are judged: an index may be refused with 0 and still have
    // written into the caller's memory.
    const int32_t answer = lib.getModuleProperties(index, &other);
    if (answer != 0)
      ctx.issue("getModuleProperties(" + std::to_string(index) + ") answered " +
                std::to_string(answer));
    ModuleProperties expected;
    std::memset(&expected, 0xA5, sizeof expected);
    // The version enters the expected bytes only if the call wrote it, so an untouched struct and
    // one holding just the version both match. With version 2170, a call that writes 2230 differs
    // and is reported.
    if (other.sdkVersion == version) expected.sdkVersion = version;
    if (std::memcmp(&other, &expected, sizeof other) != 0)
      ctx.issue("getModuleProperties(" + std::to_string(index) + ") wrote more than sdkVersion " +
                std::to_string(version));
  }

  // makeModule refuses what the library does not make.
  struct Ask {
    int32_t index, type;
  };
  // Indices other than 0 with both known types, then index 0 with types other than 1 and 2. The
  // pair {0, 2} joins only when the panel flag is absent, as it is a valid request otherwise.
  std::vector<Ask> refused = {{1, 1}, {-1, 1}, {7, 1},  {1, 2},  {-1, 2},
                              {0, 0}, {0, 3},  {0, -1}, {0, 100}};
  if (!panelFlag) refused.push_back({0, 2});
  for (const Ask& a : refused) {
    const std::string call =
        "makeModule(" + std::to_string(a.index) + ", " + std::to_string(a.type) + ")";
    ctx.stage(call);
    ModulePlug* plug = lib.makeModule(a.index, a.type, &quietHost, nullptr);
    // Null is the wanted answer.
    if (plug == nullptr) continue;
    ctx.issue(call + " made an instance" +
              (a.type == 2 && !panelFlag ? " though flags lack MP_PANEL" : ""));
    // An instance made against expectation is still closed, so it does not stay open during the
    // next requests. For the types other than audio the layout is uncertain, so dispatch is called
    // only if the first word holds the panel magic.
    if (a.type == MODULE_TYPE_AUDIO)
      asAudioPlug(plug)->dispatch(plug, AM_CLOSE, 0, 0, nullptr, 0.0f);
    else if (asPanelPlug(plug)->magic == PANEL_PLUG_MAGIC)
      asPanelPlug(plug)->dispatch(plug, GM_CLOSE, 0, 0, nullptr, 0.0f);
  }
}

// Makes two audio instances to compare them with each other, checks the words of each, and closes
// them one after the other. If the library has a panel part, one panel plug gets the same
// treatment.
void checkPlugWords(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  const std::string& path = ctx.libraryPath();
  // Only the addresses matter, the values are never read. One mark per instance shows a plug that
  // carries the other's host data.
  int marks[2];
  AudioPlug* plugs[2] = {};
  for (int k = 0; k < 2; ++k) {
    ctx.stage("makeModule(0, 1) #" + std::to_string(k + 1));
    ModulePlug* made = lib.makeModule(0, MODULE_TYPE_AUDIO, &quietHost, &marks[k]);
    if (made == nullptr) ctx.fail("makeModule(0, 1) answered null");
    AudioPlug* p = plugs[k] = asAudioPlug(made);
    const std::string which = "audio plug #" + std::to_string(k + 1);
    if (p->plugVersion != 1)
      ctx.issue(which + ": plugVersion is " + std::to_string(p->plugVersion));
    if (p->hostData != &marks[k])
      ctx.issue(which + ": hostData is not makeModule's fourth argument");
    if (p->object == nullptr) ctx.issue(which + ": object is null");
    if (p->reserved4 != 0)
      ctx.issue(which + ": word 4 is " + hex(static_cast<uintptr_t>(p->reserved4)));
    // The four reserved words are numbers 8 to 11 of the plug.
    for (int w = 0; w < 4; ++w)
      if (p->reserved8[w] != 0) ctx.issue(which + ": word " + std::to_string(8 + w) + " is not 0");
    const struct {
      const char* name;
      const void* entry;
    } entries[] = {{"dispatch", reinterpret_cast<const void*>(p->dispatch)},
                   {"process", reinterpret_cast<const void*>(p->process)},
                   {"eventEntry", reinterpret_cast<const void*>(p->eventEntry)}};
    for (const auto& e : entries) {
      // A null entry ends the check, since dispatch is called further down.
      if (e.entry == nullptr) ctx.fail(which + ": " + e.name + " is null");
      if (!addressInImage(path, e.entry))
        ctx.issue(which + ": " + e.name + " points outside the library");
    }
  }
  // Two plugs may differ and still share one object, so both pointers are compared.
  if (plugs[0] == plugs[1] || plugs[0]->object == plugs[1]->object)
    ctx.issue("two makeModule(0, 1) calls gave the same plug or object");

  ctx.stage("AM_GET_PROCESS_RECORD");
  const intptr_t record =
      plugs[0]->dispatch(asModulePlug(plugs[0]), AM_GET_PROCESS_RECORD, 0, 0, nullptr, 0.0f);
  // Framework 2120 has to answer 0 here; the other versions have to answer the address of a
  // record.
  if (lib.version() == 2120) {
    if (record != 0) ctx.issue("AM_GET_PROCESS_RECORD answered a record in framework 2120");
  } else if (record == 0) {
    ctx.issue("AM_GET_PROCESS_RECORD answered null");
  } else {
    const auto* r = reinterpret_cast<const ProcessFunctionRecord*>(record);
    // The null test of processFunction also guards the next branch, which reads its code word.
    if (r->word0 != 1 || r->word1 != 16 || r->word3 != 0 || r->processFunction == nullptr)
      ctx.issue("the process-function record is not {1, 16, function, 0}");
    else if (r->processFunction->code != plugs[0]->process)
      ctx.issue("the process-function record names another function than the plug's process word");
  }

  ctx.stage("AM_CLOSE of the first instance");
  // The first instance is closed while the second is still open, so that the calls after it show
  // whether the second depends on anything released here.
  const intptr_t closed = plugs[0]->dispatch(asModulePlug(plugs[0]), AM_CLOSE, 0, 0, nullptr, 0.0f);
  if (closed != 1) ctx.issue("AM_CLOSE answered " + std::to_string(closed) + ", not 1");
  ctx.stage("the second instance after the first closed");
  PinDescription d{};
  // The description itself is not examined; the call only has to work with the first instance
  // gone.
  plugs[1]->dispatch(asModulePlug(plugs[1]), AM_DESCRIBE_PIN, 0, 0, &d, 0.0f);
  plugs[1]->dispatch(asModulePlug(plugs[1]), AM_CLOSE, 0, 0, nullptr, 0.0f);

  if (!lib.hasPanel()) return;
  ctx.stage("makeModule(0, 2)");
  int mark = 0;
  ModulePlug* made = lib.makeModule(0, MODULE_TYPE_PANEL, &quietHost, &mark);
  if (made == nullptr) ctx.fail("flags say MP_PANEL but makeModule(0, 2) answered null");
  PanelPlug* p = asPanelPlug(made);
  // Checked before the other words and fatal, because without the magic they cannot be read as a
  // PanelPlug.
  if (p->magic != PANEL_PLUG_MAGIC)
    ctx.fail("panel plug: word 0 is " + hex(p->magic, 8) + ", not 0x5A4B5742 (ZKWB)");
  if (p->plugVersion != 1)
    ctx.issue("panel plug: plugVersion is " + std::to_string(p->plugVersion));
  if (p->hostData != &mark) ctx.issue("panel plug: hostData is not makeModule's fourth argument");
  if (p->object == nullptr) ctx.issue("panel plug: object is null");
  // The five reserved words are numbers 5 to 9 of the plug.
  for (int w = 0; w < 5; ++w)
    if (p->reserved5[w] != 0) ctx.issue("panel plug: word " + std::to_string(5 + w) + " is not 0");
  // Tested before GM_CLOSE goes through this pointer.
  if (p->dispatch == nullptr) ctx.fail("panel plug: dispatch is null");
  if (!addressInImage(path, reinterpret_cast<const void*>(p->dispatch)))
    ctx.issue("panel plug: dispatch points outside the library");
  ctx.stage("GM_CLOSE");
  const intptr_t panelClosed = p->dispatch(made, GM_CLOSE, 0, 0, nullptr, 0.0f);
  if (panelClosed != 1) ctx.issue("GM_CLOSE answered " + std::to_string(panelClosed) + ", not 1");
}

// Wraps the library in a GuardedLibrary, runs a session through the wrapper, and reports the
// faults it collected as issues.
void checkCallState(CheckContext& ctx) {
  if (!checksControlState()) ctx.skip("this processor has no x87 or MXCSR state to compare");
  const host::PluginLibrary& real = ctx.library();
  GuardedLibrary guarded(real, ctx.libraryPath());
  ctx.stage("a session through guarded calls");
  // The session must get guarded.library(); calls made on real would bypass the guard and be
  // neither compared nor counted.
  exercise(ctx, guarded.library(), ctx.scaled(400));
  for (const std::string& f : guarded.callFaults()) ctx.issue(f);
  // The count shows how much the result rests on, and the note says so where the stack pointer was
  // left out of the comparison.
  ctx.note(
      std::to_string(guarded.guardedCalls()) + " calls into the library guarded" +
      (checksStackPointer()
           ? ""
           : "; the stack pointer is not compared (64-bit calls pass arguments in registers)"));
}

}  // namespace

// The check functions are local to this file, so this list is the way to reach them from outside.
// A new check needs an entry here to be run, and abi.load has to stay first.
std::vector<Check> abiChecks() {
  return {
      {"abi.load", 1, 30, &checkLoad,
       "the library loads, names its module and makes an instance (always runs first)"},
      {"abi.exports", 1, 30, &checkExports,
       "exactly getModuleProperties and makeModule are exported", false, false},
      {"abi.identity", 1, 30, &checkIdentity,
       "module properties, other indices and refused module types"},
      {"abi.plug-words", 1, 30, &checkPlugWords,
       "the words of the audio and panel plugs and the process record"},
      {"abi.call-state", 4, 120, &checkCallState,
       "stack pointer and floating-point control state unchanged across every call"},
  };
}

}  // namespace validate
