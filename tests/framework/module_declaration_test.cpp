// How a module declares itself: its pin table, its identity and its parts.
// Built once per framework version, beside the framework's other tests.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/entry.h"
#include "framework/pin_table.h"

namespace {

// Records must follow each other from pin 0, a run taking its whole length.
static_assert(plug_detail::recordsInOrder<Pin<0, PT_LIST>, Pin<1, PT_TEXT>, PinRun<2, 7, PT_SIGNAL>,
                                          Pin<9, PT_INT>>());
static_assert(!plug_detail::recordsInOrder<Pin<1, PT_LIST>>(), "must begin at pin 0");
static_assert(!plug_detail::recordsInOrder<Pin<0, PT_LIST>, Pin<2, PT_LIST>>(), "gap");
// The run starts at pin 1 and is 3 long, so it takes pins 1, 2 and 3. The next record would have
// to be pin 4, and a second pin 3 is refused.
static_assert(
    !plug_detail::recordsInOrder<Pin<0, PT_LIST>, PinRun<1, 3, PT_LIST>, Pin<3, PT_LIST>>(),
    "overlap with a run");
static_assert(!plug_detail::recordsInOrder<Pin<0, PT_LIST>, Pin<0, PT_LIST>>(), "repeated number");

// Whether record R takes a member of type T (a pointer to it), or, for a
// run, an array of two of them.
template <class R, class T, class = void>
struct TakesMember : std::false_type {};
// Chosen only when the call to member() with a T* is well formed; otherwise the primary template
// answers false. The refusal must show in the declaration of member(), since a check inside its
// body would not turn this trait false.
template <class R, class T>
struct TakesMember<R, T, std::void_t<decltype(std::declval<R&>().member(std::declval<T*>()))>>
    : std::true_type {};
template <class R, class T, class = void>
struct TakesMembers : std::false_type {};
// The argument is an lvalue reference to an array, so its length of 2 stays part of the type
// instead of decaying to a pointer. The runs tested with it must be 2 long as well.
template <class R, class T>
struct TakesMembers<R, T,
                    std::void_t<decltype(std::declval<R&>().members(std::declval<T (&)[2]>()))>>
    : std::true_type {};

// Each data type takes exactly the member type it holds, and no other of
// the member types.
template <int32_t DataType, class Fits>
constexpr bool takesOnly() {
  using R = Pin<0, DataType>;
  using Run = PinRun<0, 2, DataType>;
  // Each bracketed line passes if its type is Fits itself or if the record refuses it. With Fits =
  // float, only the float line passes by its first half, so the other five types must be refused.
  // The types after those are refused for every data type, char* and bool included, though they
  // resemble const char* and uint8_t.
  return TakesMember<R, Fits>::value && TakesMembers<Run, Fits>::value &&
         (std::is_same_v<Fits, int16_t> || !TakesMember<R, int16_t>::value) &&
         (std::is_same_v<Fits, const char*> || !TakesMember<R, const char*>::value) &&
         (std::is_same_v<Fits, uint8_t> || !TakesMember<R, uint8_t>::value) &&
         (std::is_same_v<Fits, float*> || !TakesMember<R, float*>::value) &&
         (std::is_same_v<Fits, float> || !TakesMember<R, float>::value) &&
         (std::is_same_v<Fits, int32_t> || !TakesMember<R, int32_t>::value) &&
         !TakesMember<R, char*>::value && !TakesMember<R, bool>::value &&
         !TakesMember<R, double>::value && !TakesMember<R, void*>::value &&
         !TakesMembers<Run, double>::value && !TakesMembers<Run, void*>::value;
}
static_assert(takesOnly<PT_LIST, int16_t>(), "a list's member is the item's 16-bit value");
static_assert(takesOnly<PT_TEXT, const char*>(), "a text's member points at the host's text");
static_assert(takesOnly<PT_BOOL, uint8_t>(), "a bool's member is one byte");
static_assert(takesOnly<PT_SIGNAL, float*>(), "a signal's member holds its buffer's address");
static_assert(takesOnly<PT_FLOAT, float>(), "a float's member is a float");
static_assert(takesOnly<PT_INT, int32_t>(), "an int's member is 32 bits");

// One entry per pin of the run at pins 1 to 3, in order: pin 2 takes element 1, which is "Run 2"
// here and "8" in the defaults.
const char* const kRunNames[3] = {"Run 1", "Run 2", "Run 3"};
const char* const kRunDefaults[3] = {"7", "8", "9"};

// A small module record: one pin, a run of three with per-pin defaults, one
// run of two sharing one default, one last pin.
struct Table {
  float* in = nullptr;
  int16_t steps[3] = {};
  float* outs[2] = {};
  const char* text = nullptr;

  // The records are built anew on each call from the addresses of this object's members, so an
  // answer points into this Table and is good only while it lives.
  bool describe(int32_t index, PinDescription* desc) {
    static const char* const kOutNames[2] = {"Out A", "Out B"};
    // An index inside a run picks the element at its distance from the run's first pin. Index 5
    // lies in the run starting at 4, so it gets outs[1] and "Out B". The list text is given once
    // and is the same for pins 1 to 3.
    return describeFromTable(
        index, desc, Pin<0, PT_SIGNAL>().member(&in).direction(PIN_IN).name("In").defaultText("0"),
        PinRun<1, 3, PT_LIST>()
            .members(steps)
            .direction(PIN_PROPERTY)
            .names(kRunNames)
            .defaultTexts(kRunDefaults)
            .listText("range 0,9"),
        PinRun<4, 2, PT_SIGNAL>().members(outs).direction(PIN_OUT).names(kOutNames),
        Pin<6, PT_TEXT>().member(&text).direction(PIN_IN).name("Text").flags(PF_PANEL |
                                                                             PF_PANEL_AND_AUDIO));
  }
};

// Gives every byte a known value, so a field that was written can be told from one left alone.
PinDescription filled(unsigned char byte) {
  PinDescription d;
  std::memset(&d, byte, sizeof d);
  return d;
}

// The quotes keep an empty text, shown as a pair of quotes, apart from a null pointer, shown as
// the bare word null. A std::string must not be built from null.
std::string textOf(const char* text) {
  return text != nullptr ? '"' + std::string(text) + '"' : "null";
}

// Compares the raw bytes, so a change to any field shows without naming the fields here.
bool sameWords(const PinDescription& a, const PinDescription& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PinTable, EachIndexIsAnsweredByItsRecordWithEveryFieldItGives) {
  Table t;
  struct Case {
    int32_t index;
    // A void pointer, so that members of different types fit in one column; only the address is
    // compared.
    void* variable;
    int32_t direction, dataType;
    const char* name;
    const char* defaultText;
    const char* listText;
    int32_t flags;
  } cases[] = {
      {0, &t.in, PIN_IN, PT_SIGNAL, "In", "0", nullptr, 0},
      {1, &t.steps[0], PIN_PROPERTY, PT_LIST, "Run 1", "7", "range 0,9", 0},
      {2, &t.steps[1], PIN_PROPERTY, PT_LIST, "Run 2", "8", "range 0,9", 0},
      {3, &t.steps[2], PIN_PROPERTY, PT_LIST, "Run 3", "9", "range 0,9", 0},
      {4, &t.outs[0], PIN_OUT, PT_SIGNAL, "Out A", nullptr, nullptr, 0},
      {5, &t.outs[1], PIN_OUT, PT_SIGNAL, "Out B", nullptr, nullptr, 0},
      {6, &t.text, PIN_IN, PT_TEXT, "Text", nullptr, nullptr, PF_PANEL | PF_PANEL_AND_AUDIO},
  };
  for (const Case& c : cases) {
    // A record that held something else before: every field but the eighth
    // is the record's, whatever was there.
    PinDescription d = filled(0xA5);
    // Saved before the call, because the expected value is whatever the fill left there.
    const int32_t word7 = d.reserved7;
    // Must stop the test on failure: the text pointers would still hold the fill pattern, and the
    // checks below would read through them.
    ASSERT_TRUE(t.describe(c.index, &d)) << c.index;
    EXPECT_EQ(d.variable, c.variable) << c.index;
    EXPECT_EQ(d.direction, c.direction) << c.index;
    EXPECT_EQ(d.dataType, c.dataType) << c.index;
    EXPECT_STREQ(d.name, c.name) << c.index;
    EXPECT_EQ(textOf(d.defaultText), textOf(c.defaultText)) << c.index;
    EXPECT_EQ(textOf(d.listText), textOf(c.listText)) << c.index;
    EXPECT_EQ(d.flags, c.flags) << c.index;
    EXPECT_EQ(d.reserved7, word7) << c.index;
  }
}

TEST(PinTable, IndicesOutsideTheTableAnswerFalseAndLeaveTheRecord) {
  Table t;
  // The table ends at pin 6, so 7 is the first index past it. The extremes matter because
  // subtracting a run's first pin from INT_MIN would overflow.
  for (int32_t index : {-1, -2, 7, 8, 100, INT_MAX, INT_MIN, INT_MIN + 1}) {
    PinDescription d = filled(0x5A);
    const PinDescription before = d;
    EXPECT_FALSE(t.describe(index, &d)) << index;
    EXPECT_TRUE(sameWords(d, before)) << index;
  }
  // Index 0 is valid, so the null record alone makes this answer false.
  EXPECT_FALSE(t.describe(0, nullptr));
}

TEST(PinTable, AFieldNotGivenIsNullOrZero) {
  int16_t member = 0;
  // Filled with ones, so a null or zero found afterwards must have been written.
  PinDescription d = filled(0xFF);
  ASSERT_TRUE(describeFromTable(0, &d, Pin<0, PT_LIST>().member(&member).name("Only")));
  EXPECT_EQ(d.variable, &member);
  EXPECT_EQ(d.direction, PIN_IN);
  EXPECT_EQ(d.dataType, PT_LIST);
  EXPECT_EQ(d.defaultText, nullptr);
  EXPECT_EQ(d.listText, nullptr);
  EXPECT_EQ(d.flags, 0);
  // The same record is used again and still holds the address of member, so the null expected next
  // shows that a missing member is written too.
  ASSERT_TRUE(describeFromTable(0, &d, Pin<0, PT_FLOAT>().name("No member")));
  EXPECT_EQ(d.variable, nullptr);
  EXPECT_EQ(d.dataType, PT_FLOAT);  // the record's own type, not a default
}

constexpr ModuleIdentity kBare =
    ModuleIdentity().name("Module").uniqueId("maker Module").about("Module v1");
constexpr ModuleIdentity kWithFlags =
    ModuleIdentity().name("Module").uniqueId("maker Module").about("Module v1").flags(MP_PANEL);
constexpr ModuleIdentity kVersionForIndex0 = ModuleIdentity()
                                                 .name("Module")
                                                 .uniqueId("maker Module")
                                                 .about("Module v1")
                                                 .flags(MP_PANEL | MP_FLAG_80)
                                                 .sdkVersionForIndex0Only();

TEST(ModuleIdentity, FlagsAndVersionAreWrittenAsDeclared) {
  struct Case {
    const char* what;
    // A reference, which stays good because the identities are constants at namespace scope.
    const ModuleIdentity& identity;
    int32_t index;
    int32_t answer;
    bool namesWritten;
    // 0x5A5A5A5A is what the fill below leaves, so here it means the word was not written. That is
    // expected when no flags were declared, and at index 1 even when they were.
    int32_t flags;       // expected flags word
    // Written at index 1 too, although the answer there is 0, unless the identity asked for index
    // 0 only.
    int32_t sdkVersion;  // expected sdkVersion word
  } cases[] = {
      {"no flags, index 0", kBare, 0, 1, true, 0x5A5A5A5A, PLUG_FRAMEWORK_VERSION},
      {"no flags, index 1", kBare, 1, 0, false, 0x5A5A5A5A, PLUG_FRAMEWORK_VERSION},
      {"flags, index 0", kWithFlags, 0, 1, true, MP_PANEL, PLUG_FRAMEWORK_VERSION},
      {"flags, index 1", kWithFlags, 1, 0, false, 0x5A5A5A5A, PLUG_FRAMEWORK_VERSION},
      {"version for index 0, index 0", kVersionForIndex0, 0, 1, true, MP_PANEL | MP_FLAG_80,
       PLUG_FRAMEWORK_VERSION},
      {"version for index 0, index 1", kVersionForIndex0, 1, 0, false, 0x5A5A5A5A, 0x5A5A5A5A},
  };
  for (const Case& c : cases) {
    ModuleProperties props;
    std::memset(&props, 0x5A, sizeof props);
    const ModuleProperties before = props;
    EXPECT_EQ(c.identity.writeProperties(c.index, &props), c.answer) << c.what;
    EXPECT_EQ(props.unused3, before.unused3) << c.what;  // word 3: never written
    EXPECT_EQ(props.flags, c.flags) << c.what;
    EXPECT_EQ(props.sdkVersion, c.sdkVersion) << c.what;
    if (c.namesWritten) {
      EXPECT_STREQ(props.name, "Module") << c.what;
      EXPECT_STREQ(props.uniqueId, "maker Module") << c.what;
      EXPECT_STREQ(props.about, "Module v1") << c.what;
    } else {
      // Compares the pointers, not the texts: they hold the fill pattern and must not be read
      // through.
      EXPECT_EQ(props.name, before.name) << c.what;
      EXPECT_EQ(props.uniqueId, before.uniqueId) << c.what;
      EXPECT_EQ(props.about, before.about) << c.what;
    }
  }
  EXPECT_EQ(kBare.writeProperties(0, nullptr), 0);
}

TEST(ModuleParts, APartNotDeclaredIsNotMade) {
  const ModuleParts none;
  // Null arguments will do, since with no part declared the expected answer is null.
  EXPECT_EQ(none.makeAudioPart(nullptr, nullptr), nullptr);
#if PLUG_HAS_PANEL_BASE
  EXPECT_EQ(none.makePanelPart(nullptr, nullptr), nullptr);
#endif
}

}  // namespace
