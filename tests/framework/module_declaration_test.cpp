// How a module declares itself: its pin table, its identity and its parts.
// Built once per framework version, beside the framework's other tests.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "framework/entry.h"
#include "framework/pin_table.h"

namespace {

// Records must follow each other from pin 0, a run taking its whole length.
static_assert(plug_detail::recordsInOrder<Pin<0>, Pin<1>, PinRun<2, 7>, Pin<9>>());
// Each refused table breaks one rule that the accepted one above keeps. There PinRun<2, 7> takes
// pins 2 to 8, so the next record has to be pin 9.
static_assert(!plug_detail::recordsInOrder<Pin<1>>(), "must begin at pin 0");
static_assert(!plug_detail::recordsInOrder<Pin<0>, Pin<2>>(), "gap");
// The run takes pins 1, 2 and 3, so pin 3 would be described twice.
static_assert(!plug_detail::recordsInOrder<Pin<0>, PinRun<1, 3>, Pin<3>>(), "overlap with a run");
static_assert(!plug_detail::recordsInOrder<Pin<0>, Pin<0>>(), "repeated number");

// Entries are counted from the start of the run, not from pin 0. In the table below the run begins
// at pin 1, so pin 2 takes element 1, "Run 2", and its default "8".
const char* const kRunNames[3] = {"Run 1", "Run 2", "Run 3"};
const char* const kRunDefaults[3] = {"7", "8", "9"};

// A small module record: one pin, a run of three with per-pin defaults, one
// run of two sharing one default, one last pin.
struct Table {
  // The tests compare the addresses of these members with the ones in the descriptions; the values
  // they hold play no part.
  float* in = nullptr;
  int16_t steps[3] = {};
  float* outs[2] = {};
  const char* text = nullptr;

  // Gives describeFromTable's answer unchanged: true with the record filled in, or false for an
  // index outside the table or a null desc.
  bool describe(int32_t index, PinDescription* desc) {
    static const char* const kOutNames[2] = {"Out A", "Out B"};
    // The records cover pin 0, pins 1 to 3, pins 4 and 5, and pin 6. That makes seven pins, so 7
    // is the first index past the end. A record inserted in the middle shifts the numbers of those
    // after it.
    return describeFromTable(
        index, desc,
        Pin<0>().member(&in).direction(PIN_IN).dataType(PT_SIGNAL).name("In").defaultText("0"),
        PinRun<1, 3>()
            .members(steps)
            .direction(PIN_PROPERTY)
            .dataType(PT_LIST)
            .names(kRunNames)
            .defaultTexts(kRunDefaults)
            .listText("range 0,9"),
        PinRun<4, 2>().members(outs).direction(PIN_OUT).dataType(PT_SIGNAL).names(kOutNames),
        Pin<6>().member(&text).direction(PIN_IN).dataType(PT_TEXT).name("Text").flags(
            PF_PANEL | PF_PANEL_AND_AUDIO));
  }
};

// Puts the same byte everywhere, pointers included. Until a description has been written over it,
// the pointers may be compared but not followed.
PinDescription filled(unsigned char byte) {
  PinDescription d;
  std::memset(&d, byte, sizeof d);
  return d;
}

// The quotes keep a null pointer apart from a real text: null gives null, while an empty text
// gives a pair of quotes.
std::string textOf(const char* text) {
  return text != nullptr ? '"' + std::string(text) + '"' : "null";
}

// Comparing bytes rather than named fields means that a write to reserved7 would show up as well.
bool sameWords(const PinDescription& a, const PinDescription& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PinTable, EachIndexIsAnsweredByItsRecordWithEveryFieldItGives) {
  Table t;
  struct Case {
    int32_t index;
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
    // Read back before the call, since this word has to come through with the pattern still in it.
    const int32_t word7 = d.reserved7;
    // Has to stop the test on failure: the name would still be the fill pattern, and EXPECT_STREQ
    // below would follow it as a pointer.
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
  // Covers both sides of the range 0 to 6 and the ends of the type. The lowest values would expose
  // a range check that subtracts a run's first pin from the index, as INT_MIN - 1 does not fit in
  // an int.
  for (int32_t index : {-1, -2, 7, 8, 100, INT_MAX, INT_MIN, INT_MIN + 1}) {
    PinDescription d = filled(0x5A);
    const PinDescription before = d;
    EXPECT_FALSE(t.describe(index, &d)) << index;
    EXPECT_TRUE(sameWords(d, before)) << index;
  }
  // Index 0 is valid, so the null record is the sole reason for the refusal.
  EXPECT_FALSE(t.describe(0, nullptr));
}

TEST(PinTable, AFieldNotGivenIsNullOrZero) {
  int16_t member = 0;
  // With all bits set beforehand, a zero or null found afterwards must have been written by the
  // call.
  PinDescription d = filled(0xFF);
  ASSERT_TRUE(describeFromTable(0, &d, Pin<0>().member(&member).name("Only")));
  EXPECT_EQ(d.variable, &member);
  EXPECT_EQ(d.direction, PIN_IN);
  EXPECT_EQ(d.dataType, PT_LIST);
  EXPECT_EQ(d.defaultText, nullptr);
  EXPECT_EQ(d.listText, nullptr);
  EXPECT_EQ(d.flags, 0);
  // The record still holds the address of member from the first call, so null here shows that a
  // missing member is written too, not skipped.
  ASSERT_TRUE(describeFromTable(0, &d, Pin<0>().name("No member")));
  EXPECT_EQ(d.variable, nullptr);
}

// The identity is given the address of this function, not a text. What it returns is what
// writeProperties leaves in uniqueId.
const char* uniqueIdText() { return "maker Module"; }

// Declares no flags, which is different from declaring zero: the flags word is then left as the
// caller had it.
constexpr ModuleIdentity kBare =
    ModuleIdentity().name("Module").uniqueId(&uniqueIdText).about("Module v1");
constexpr ModuleIdentity kWithFlags =
    ModuleIdentity().name("Module").uniqueId(&uniqueIdText).about("Module v1").flags(MP_PANEL);
// Restricts the version word to index 0. The two identities above write it for index 1 as well,
// even though they answer 0 there.
constexpr ModuleIdentity kVersionForIndex0 = ModuleIdentity()
                                                 .name("Module")
                                                 .uniqueId(&uniqueIdText)
                                                 .about("Module v1")
                                                 .flags(MP_PANEL | MP_FLAG_80)
                                                 .sdkVersionForIndex0Only();

TEST(ModuleIdentity, FlagsAndVersionAreWrittenAsDeclared) {
  // 0x5A5A5A5A in the table is the memset pattern seen as a 32-bit word, so it stands for a word
  // that was not written.
  struct Case {
    const char* what;
    const ModuleIdentity& identity;
    int32_t index;
    int32_t answer;
    bool namesWritten;
    int32_t flags;       // expected flags word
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
      // Compared as addresses, because these pointers still hold the fill pattern and cannot be
      // read as text.
      EXPECT_EQ(props.name, before.name) << c.what;
      EXPECT_EQ(props.uniqueId, before.uniqueId) << c.what;
      EXPECT_EQ(props.about, before.about) << c.what;
    }
  }
  EXPECT_EQ(kBare.writeProperties(0, nullptr), 0);
}

TEST(ModuleParts, APartNotDeclaredIsNotMade) {
  const ModuleParts none;
  // Both arguments are null, so the answer must come without making use of them.
  EXPECT_EQ(none.makeAudioPart(nullptr, nullptr), nullptr);
#if PLUG_HAS_PANEL_BASE
  EXPECT_EQ(none.makePanelPart(nullptr, nullptr), nullptr);
#endif
}

}  // namespace
