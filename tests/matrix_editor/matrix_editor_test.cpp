// The matrixpanel plug-in driven through the stand-in host: its
// pins, open, storage and sending, settings, and mouse editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/pe_image.h"
#include "tests/matrix_editor/panel_fixture.h"

using host::HostCall;
using host::callsWith;
using namespace panel_test;

namespace {

// Builds a store text in the order the panel itself writes: the header with sources, targets and
// cell count, then the cells with the source index running fastest. A later test compares the
// panel's own store with this text character by character, so the loop order matters.
std::string allMinus100Store(int sources, int targets) {
  std::string s = "(" + std::to_string(sources) + "," + std::to_string(targets) + "," +
                  std::to_string(sources * targets) + ")";
  for (int t = 0; t < targets; ++t)
    for (int r = 0; r < sources; ++r)
      s += "(" + std::to_string(r) + "," + std::to_string(t) + ",-100.00)";
  return s;
}

}  // namespace

// --- pins, audio part ---

TEST(MatrixPanelLibrary, DescribesEighteenPinsOnlyTheStoreAudioSide) {
  // Rows stand in pin order, because the loop uses the pin's index to find its row. The flags are
  // compared as whole numbers.
  struct Expected {
    const char* name;
    int32_t direction, type;
    const char* list;
    int32_t flags;
  } expected[] = {
      {"Matrix Value Store", PIN_IN, PT_TEXT, "", 99584},
      {"Matrix Values", PIN_OUT, PT_TEXT, "", 1024},
      {"# Sources", PIN_IN, PT_LIST, "range 2,16", 1024},
      {"# Targets", PIN_IN, PT_LIST, "range 2,16", 1024},
      {"Bkgd RGB", PIN_IN, PT_INT, "", 1024},
      {"Text RGB", PIN_IN, PT_INT, "", 1024},
      {"Font", PIN_IN, PT_LIST,
       "Arial, Comic Sans MS, Courier New, Georgia,Impact, Script, Tahoma,Times New Roman,"
       "Trebuchet MS, Verdana, WST_Engl",
       1024},
      {"Font Size", PIN_IN, PT_LIST,
       "8=8,9=9,10=10,11=11,12=12,14=14,16=16,18=18,20=20,24=24,26=26,28=28,36=36,48=48", 1024},
      {"Vertical Spacing", PIN_IN, PT_LIST, "range 15,100", 1024},
      {"Horizontal Spacing", PIN_IN, PT_LIST, "range 20,100", 1024},
      {"Min Value", PIN_IN, PT_FLOAT, "", 1024},
      {"Max Value", PIN_IN, PT_FLOAT, "", 1024},
      {"Default Value", PIN_IN, PT_FLOAT, "", 1024},
      {"Number Width (chars)", PIN_IN, PT_LIST, "range 1,10", 1024},
      {"Decimal Places", PIN_IN, PT_LIST, "0,1,2", 1024},
      {"Leading Zeros", PIN_IN, PT_BOOL, "", 1024},
      {"Hide Zeros", PIN_IN, PT_BOOL, "", 1024},
      {"Horiz Lines", PIN_IN, PT_BOOL, "", 1024},
  };
  PlacedPanel p;
  const std::vector<host::PinInfo>& pins = p.module->pins();
  ASSERT_EQ(pins.size(), 18u);
  for (size_t i = 0; i < pins.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(pins[i].name, expected[i].name);
    EXPECT_EQ(pins[i].desc.direction, expected[i].direction);
    EXPECT_EQ(pins[i].desc.dataType, expected[i].type);
    EXPECT_EQ(pins[i].listText, expected[i].list);
    EXPECT_EQ(pins[i].desc.flags, expected[i].flags);
    EXPECT_EQ(pins[i].desc.defaultText, nullptr);
    EXPECT_NE(pins[i].desc.variable, nullptr);
    // Only pin 0 has a place on the audio side; -1 marks the pins that have none.
    EXPECT_EQ(pins[i].audioIndex, i == 0 ? 0 : -1);
  }
  PinDescription past{};
  // 18 is one past the last pin and -1 lies before the first. Both must answer 0 and leave the
  // description unfilled, which the null name shows.
  EXPECT_EQ(p.module->audio().dispatch(AM_DESCRIBE_PIN, 18, 0, &past), 0);
  EXPECT_EQ(p.module->audio().dispatch(AM_DESCRIBE_PIN, -1, 0, &past), 0);
  EXPECT_EQ(past.name, nullptr);
}

TEST(MatrixPanelLibrary, AudioPartSaysOToItsPanelAtOpenAndSleepsWheneverRun) {
  PlacedPanel p;
  host::AudioInstance& audio = p.module->audio();
  audio.open();
  std::vector<int32_t> ops;
  for (const HostCall& c : audio.calls) ops.push_back(c.opcode);
  // The whole list is compared, so an extra host call at open, or the same calls in another order,
  // fails here.
  EXPECT_EQ(ops, (std::vector<int32_t>{AH_PROCESS_CHANGED, AH_SEND_TO_PANEL, AH_GET_PIN_COUNT}));
  const HostCall message = callsWith(audio.calls, AH_SEND_TO_PANEL).at(0);
  EXPECT_EQ(message.index, 2);
  EXPECT_EQ(message.value, 0);
  // The length is given because the message includes its zero byte; without it the string would
  // end after the O and the comparison would fail.
  EXPECT_EQ(message.text, std::string("O\0", 2));
  audio.clearCalls();
  audio.process(0, 64);
  audio.process(64, 64);
  // One sleep request for each of the two process calls: the part asks again every time it is run.
  EXPECT_EQ(callsWith(audio.calls, AH_SLEEP).size(), 2u);
}

TEST(MatrixPanelLibrary, PanelAsksForItsSizeAndOptionWhenMade) {
  PlacedPanel p;
  EXPECT_EQ(p.panel().requestedSize().width, 100);
  EXPECT_EQ(p.panel().requestedSize().height, 100);
  const std::vector<HostCall> options = callsWith(p.panel().calls, GH_SET_OPTION);
  // Exactly one option may be set while the panel is made, so a repeated request fails too.
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].index, 1);
}

// --- open, storage and sending ---

TEST(MatrixPanelOpen, ANewlyPlacedPanelWritesItsSettingsAndSendsAnEmptyGrid) {
  PlacedPanel p;
  p.openNew();
  // A float setting arrives in opt with value 0, as pins 10 to 12 show, and the others arrive in
  // value with opt 0. Pins 0, 1, 4 and 5 are absent: the two texts and the two colours are not
  // written as settings.
  struct Written {
    int32_t pin, value;
    float opt;
  } expected[] = {{2, 2, 0},  {3, 2, 0},     {6, 2, 0},    {7, 12, 0}, {8, 20, 0},
                  {9, 30, 0}, {10, 0, -100}, {11, 0, 100}, {12, 0, 0}, {13, 3, 0},
                  {14, 0, 0}, {15, 0, 0},    {16, 0, 0},   {17, 1, 0}};
  const std::vector<HostCall> writes = callsWith(p.panel().calls, GH_SET_VALUE);
  ASSERT_EQ(writes.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].index, expected[i].pin);
    EXPECT_EQ(writes[i].value, expected[i].value) << expected[i].pin;
    EXPECT_EQ(writes[i].opt, expected[i].opt) << expected[i].pin;
  }
  EXPECT_EQ(p.module->value(MIN_VALUE).real(), -100.0f);
  EXPECT_EQ(p.module->value(HORIZ_LINES).bits, 1);
  // The sent text is an R followed by sources, targets and the number of cells listed. Zero cells
  // are left out, so a fresh 2 by 2 grid is just the header.
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,0)"}));
  EXPECT_TRUE(p.textsOn(STORE).empty());  // the store stays empty until an edit
  EXPECT_EQ(p.store(), "");
  EXPECT_GT(p.panel().invalidations(), 0);
}

TEST(MatrixPanelOpen, AnInitialisedPanelWritesNoSettings) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(3));
  p.preset(TARGETS, intValue(4));
  // Opening with true stands for a patch whose pins already hold values, so the panel must take 3
  // and 4 from them and not write its defaults over them.
  p.module->open(true);
  EXPECT_TRUE(callsWith(p.panel().calls, GH_SET_VALUE).empty());
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(3,4,0)"}));
}

TEST(MatrixPanelOpen, AStoreThatMatchesTheSizeIsReadAndSent) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(3));
  p.preset(TARGETS, intValue(4));
  p.preset(STORE, textValue("(3,4,2)(0,0,25.00)(2,3,-50.00)"));
  p.module->open(true);
  // Each cell reads source, target, value. Reading a store sends it on but does not write it back,
  // so the store pin sees no text.
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(3,4,2)(0,0,25.00)(2,3,-50.00)"}));
  EXPECT_TRUE(p.textsOn(STORE).empty());
}

TEST(MatrixPanelOpen, AStoreOfAnotherSizeIsIgnoredAndKept) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(4));
  p.preset(TARGETS, intValue(4));
  p.preset(STORE, textValue("(3,4,2)(0,0,25.00)(2,3,-50.00)"));
  p.module->open(true);
  // The text describes 3 sources and the pins say 4, so no cell is taken and an all-zero 4 by 4
  // grid goes out. The pin's text is left alone, so the saved cells are not lost by opening.
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(4,4,0)"}));
  EXPECT_TRUE(p.textsOn(STORE).empty());
  EXPECT_EQ(p.store(), "(3,4,2)(0,0,25.00)(2,3,-50.00)");
}

TEST(MatrixPanelOpen, AHostAnsweringNoTextReadsAsAnEmptyStore) {
  PlacedPanel p;
  // Set before open, because the panel already reads the store there. The preset text would give
  // one cell if the host answered with it.
  p.panel().answerNullTexts = true;
  p.preset(STORE, textValue("(2,2,1)(0,0,5.00)"));
  p.openNew();
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,0)"}));
  p.clearCalls();
  // The same holds after open: the change is reported, the read gets no text, and the panel sends
  // an empty grid.
  p.set(STORE, textValue("(2,2,1)(1,1,5.00)"));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,0)"}));
}

TEST(MatrixPanelStorage, TheOMessageSendsTheMatrixAgain) {
  PlacedPanel p;
  p.preset(STORE, textValue("(2,2,1)(1,0,7.00)"));
  p.openNew();
  p.clearCalls();
  p.panel().audioMessage(std::string("O\0", 2));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,1)(1,0,7.00)"}));
  p.clearCalls();
  // Only the O asks for a resend; another letter or an empty message must send nothing.
  p.panel().audioMessage(std::string("X\0", 2));
  p.panel().audioMessage("");
  EXPECT_TRUE(p.textsOn(VALUES).empty());
}

TEST(MatrixPanelStorage, BeforeOpenTheOMessageAndStoreChangesDoNothing) {
  PlacedPanel p;
  // Both reach a panel that has not been opened yet; neither may write a text to a pin.
  p.panel().audioMessage(std::string("O\0", 2));
  p.panel().pinChanged(STORE);
  EXPECT_TRUE(callsWith(p.panel().calls, GH_SET_TEXT).empty());
}

TEST(MatrixPanelStorage, ASizeChangeClearsStoresAndSends) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(4));
  p.preset(TARGETS, intValue(3));
  p.preset(STORE, textValue("(4,3,2)(0,0,5.00)(3,2,6.00)"));
  p.module->open(true);
  p.clearCalls();
  // One resize gives one store and one send, both already with the new size. Cells are dropped and
  // not carried over, even those that would still fit, such as (0,0).
  p.set(SOURCES, intValue(5));
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(5,3,0)"}));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(5,3,0)"}));
  p.clearCalls();
  p.set(TARGETS, intValue(6));
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(5,6,0)"}));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(5,6,0)"}));
}

TEST(MatrixPanelStorage, SettingTheSameSizeOnlyRedraws) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(2));
  p.preset(TARGETS, intValue(2));
  p.preset(STORE, textValue("(2,2,1)(0,0,5.00)"));
  p.module->open(true);
  p.clearCalls();
  const int before = p.panel().invalidations();
  // Reports a count that equals the current one. A resize would clear the cells, so the panel has
  // to compare before it acts.
  p.set(SOURCES, intValue(2));
  EXPECT_TRUE(callsWith(p.panel().calls, GH_SET_TEXT).empty());
  EXPECT_EQ(p.panel().invalidations(), before + 1);
  // The O message makes the panel show what it holds, which proves the cell is still there and not
  // merely that nothing was sent.
  p.panel().audioMessage(std::string("O\0", 2));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,1)(0,0,5.00)"}));  // kept
}

// A host may write a count past the list's 16; it reads as 16, so writing it
// again, or the other count unchanged, keeps the cells.
TEST(MatrixPanelStorage, ACountAboveSixteenIsSixteenAndKeepsTheCells) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(16));
  p.preset(TARGETS, intValue(2));
  p.preset(STORE, textValue("(16,2,1)(15,1,30.00)"));
  p.module->open(true);
  p.clearCalls();
  // 17 and 32767 are both taken as 16, which is the size already in use, so none of these four
  // writes is a resize. Comparing the raw 17 with 16 would clear the cells.
  for (const auto& [pin, count] : {std::pair{SOURCES, 17}, std::pair{SOURCES, 17},
                                   std::pair{TARGETS, 2}, std::pair{SOURCES, 32767}})
    p.set(pin, intValue(count));
  // A resize would have stored an empty grid here.
  EXPECT_TRUE(p.textsOn(STORE).empty());
  p.panel().audioMessage(std::string("O\0", 2));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(16,2,1)(15,1,30.00)"}));
}

TEST(MatrixPanelStorage, AChangedStoreIsReadIntoClearedCellsAndSentNotRewritten) {
  PlacedPanel p;
  p.preset(STORE, textValue("(2,2,2)(0,0,5.00)(1,1,6.00)"));
  p.openNew();
  p.clearCalls();
  // The old cells (0,0) and (1,1) are missing from the new text and must come out as zero, so the
  // cells are cleared before the text is read.
  p.set(STORE, textValue("(2,2,1)(1,0,-7.25)"));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,1)(1,0,-7.25)"}));
  EXPECT_TRUE(p.textsOn(STORE).empty());
  p.clearCalls();
  p.set(STORE, textValue("(3,2,1)(1,0,-7.25)"));  // another size: all zeros
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,0)"}));
}

TEST(MatrixPanelStorage, WhatThePanelHoldsSurvivesStoreAndReopenUnchanged) {
  // Values beyond the float range cannot be written back as numbers: they
  // are held as 0, as a store and reopen would leave them.
  PlacedPanel first;
  // 1e999 is beyond even a double and -1e39 is beyond the largest float, about 3.4e38. Both become
  // 0 and drop out, so the count sent is 1 although the text's header says 3.
  first.preset(STORE, textValue("(2,2,3)(0,0,1e999)(1,0,-1e39)(1,1,6.00)"));
  first.openNew();
  EXPECT_EQ(first.textsOn(VALUES), (std::vector<std::string>{"R(2,2,1)(1,1,6.00)"}));
  first.clearCalls();
  // With cells 30 wide and 20 high, x 35 is column 1 and y 5 is row 0. Moving 3 pixels up makes
  // the cell 3.00 and has the panel write its store.
  first.panel().mouseDown(35, 5);  // cell (0, 1)
  first.panel().mouseMove(35, 2);
  first.panel().mouseUp(35, 2);
  const std::vector<std::string> sent = first.textsOn(VALUES);
  ASSERT_FALSE(sent.empty());

  PlacedPanel reopened;
  reopened.preset(STORE, textValue(first.store()));
  reopened.openNew();
  // The last message of the first panel must equal the only one of the reopened panel, so the
  // stored text alone is enough to rebuild the matrix.
  EXPECT_EQ(reopened.textsOn(VALUES), (std::vector<std::string>{sent.back()})) << first.store();
}

TEST(MatrixPanelStorage, ALongMatrixGoesOutInThreeMessages) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(16));
  p.preset(TARGETS, intValue(16));
  p.preset(STORE, textValue(allMinus100Store(16, 16)));
  p.module->open(true);
  const std::vector<std::string> sent = p.textsOn(VALUES);
  ASSERT_EQ(sent.size(), 3u);
  // The first message starts with R and the full header; the following ones start with A and carry
  // only further cells.
  EXPECT_EQ(sent[0].substr(0, 13), "R(16,16,256)(");
  EXPECT_EQ(sent[1].substr(0, 2), "A(");
  EXPECT_EQ(sent[2].substr(0, 2), "A(");
  size_t total = 0;
  for (const std::string& m : sent) {
    // A message holds at most 1500 characters, so a text of 3532 needs three.
    EXPECT_LE(m.size(), 1500u);
    total += m.size();
  }
  // The header takes 11 characters, the 256 cells take 11 each besides their indices, which is
  // 2816, and the index digits add 704. With the R in front that makes 3532.
  EXPECT_EQ(total, 3532u + 2u);  // the wire text plus the two "A"s put in front
}

// A host that, while taking the first message, changes the store and reports
// it at once: the panel reads it and sends the new matrix from inside the
// send, and the first send goes on with its own text, whole.
TEST(MatrixPanelStorage, ASendFromInsideASendLeavesTheOuterMessagesWhole) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(16));
  p.preset(TARGETS, intValue(16));
  p.preset(STORE, textValue(allMinus100Store(16, 16)));
  p.module->open(true);
  const std::vector<std::string> once = p.textsOn(VALUES);
  ASSERT_EQ(once.size(), 3u);
  p.clearCalls();
  // Another full matrix, whose text differs from the first one's everywhere.
  std::string other = "(16,16,256)";
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s)
      other += "(" + std::to_string(s) + "," + std::to_string(t) + ",5.00)";
  bool reentered = false;
  std::vector<std::string> nested;
  // Runs inside the panel's own pin write. The flag is set before the store change is reported,
  // because the nested send writes the same pin and would otherwise start yet another one without
  // end.
  p.panel().onPinWritten = [&](int pin) {
    if (pin == VALUES && !reentered) {
      reentered = true;
      // The outer message being taken is already recorded at this point, so counting first leaves
      // only the nested messages in the list.
      const size_t before = p.textsOn(VALUES).size();
      p.module->audio().values().at(STORE).text = other;
      p.panel().pinChanged(STORE);
      const std::vector<std::string> all = p.textsOn(VALUES);
      nested.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
  };
  p.panel().audioMessage(std::string("O\0", 2));
  ASSERT_TRUE(reentered);
  // A cell of 5.00 is three characters shorter than one of -100.00, so this text is 3532 - 768 =
  // 2764 characters with its R and fits in two messages.
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].substr(0, 23), "R(16,16,256)(0,0,5.00)(");
  // The nested messages land between the first and second outer ones. The outer send must
  // therefore work from text of its own: a buffer shared by both sends would have its remaining
  // parts overwritten.
  EXPECT_EQ(p.textsOn(VALUES),
            (std::vector<std::string>{once[0], nested[0], nested[1], once[1], once[2]}));
  // The next send is the new matrix's.
  p.clearCalls();
  p.panel().audioMessage(std::string("O\0", 2));
  EXPECT_EQ(p.textsOn(VALUES), nested);
}

TEST(MatrixPanelStorage, AStoreStartedFromInsideAStoreDoesNothing) {
  PlacedPanel p;
  p.openNew();
  p.clearCalls();
  // A host that, while taking the stored text, changes the size (as from a
  // preset) and reports it at once.
  bool reentered = false;
  // As above, the flag limits this to one nested change, here made while the store pin is being
  // written.
  p.panel().onPinWritten = [&](int pin) {
    if (pin == STORE && !reentered) {
      reentered = true;
      p.module->audio().values().at(SOURCES).bits = 3;
      p.panel().pinChanged(SOURCES);
    }
  };
  // A 5 pixel drag up in cell (0,0) sets it to 5.00 and starts the outer store.
  p.panel().mouseDown(5, 10);
  p.panel().mouseMove(5, 5);
  EXPECT_TRUE(reentered);
  // The nested resize made a 3 x 2 matrix but did not store it; the outer
  // store went on and sent what there is now.
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(2,2,1)(0,0,5.00)"}));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(3,2,0)"}));
}

// --- settings ---

TEST(MatrixPanelSettings, MinimumAndMaximumChangesLimitOnlyLaterDragsAndDoNotRedraw) {
  PlacedPanel p;
  p.preset(STORE, textValue("(2,2,1)(0,0,90.00)"));
  p.openNew();
  const int before = p.panel().invalidations();
  p.set(MIN_VALUE, floatValue(10));
  p.set(MAX_VALUE, floatValue(5));
  p.set(DEFAULT_VALUE, floatValue(1));
  // The limits and the default do not change anything drawn, so no repaint is asked for.
  EXPECT_EQ(p.panel().invalidations(), before);
  // The held 90 lies above the new maximum of 5, and the resend shows that the new limits were not
  // applied to it.
  p.panel().audioMessage(std::string("O\0", 2));
  EXPECT_EQ(p.textsOn(VALUES).back(), "R(2,2,1)(0,0,90.00)");  // the cell outside is kept
  // A drag that lands above 5 is set to 5, then raised to 10: the minimum wins.
  p.clearCalls();
  p.panel().mouseDown(35, 5);
  p.panel().mouseMove(35, -3);  // 8 up: 8, limited to 5, then raised to 10
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(2,2,2)(0,0,90.00)(0,1,10.00)"}));
}

// Size changes that reach the panel before its open make the matrix then,
// with the built-in limits; open still gives it the limits of the pins.
TEST(MatrixPanelSettings, OpenSetsTheLimitsOfAMatrixMadeBeforeIt) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(2));
  p.preset(TARGETS, intValue(2));
  p.preset(MIN_VALUE, floatValue(0));
  p.preset(MAX_VALUE, floatValue(5));
  // A saved patch holds the built-in look too: 30 by 20 pixel cells, whole numbers.
  for (const auto& [pin, v] : {std::pair{FONT_SIZE, 12}, std::pair{VERTICAL_SPACING, 20},
                               std::pair{HORIZONTAL_SPACING, 30}, std::pair{NUMBER_WIDTH, 3}})
    p.preset(pin, intValue(v));
  p.preset(STORE, textValue("(2,2,0)"));
  // Reported while the panel is still closed, and before the limit pins have been read.
  p.panel().pinChanged(SOURCES);
  p.panel().pinChanged(TARGETS);
  p.module->open(true);
  p.clearCalls();
  p.panel().mouseDown(35, 5);
  p.panel().mouseMove(35, -3);  // 8 up from 0: limited to the maximum of 5
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(2,2,1)(0,1,5.00)"}));
  p.panel().mouseUp(35, -3);
  // The second drag starts from the 5 left by the first, so 25 down would be -20 and is raised to
  // 0. A zero cell is not listed, which is why the store ends up as a bare header.
  p.panel().mouseDown(35, 5);
  p.panel().mouseMove(35, 30);  // 25 down from 5: limited to the minimum of 0
  EXPECT_EQ(p.textsOn(STORE).back(), "(2,2,0)");
}

// --- mouse editing ---

struct StepCase {
  // One drag in cell (0,0): the Decimal Places setting, the keys held, the distance in pixels,
  // where a negative number means down, and the store text expected afterwards.
  int decimals;
  int keys;
  int pixelsUp;
  const char* stored;
};

TEST(MatrixPanelMouse, StepsPerPixelFollowDecimalPlacesAndKeys) {
  // A pixel is worth 1 at 0 or 1 decimal places and 0.1 at 2 places. Control makes the step ten
  // times finer and Shift, tried at 0 places, ten times coarser: 5 pixels with Shift give 50, and
  // with Control 0.50.
  const StepCase cases[] = {
      {0, 0, 5, "(2,2,1)(0,0,5.00)"},
      {0, MOUSE_KEY_CONTROL, 5, "(2,2,1)(0,0,0.50)"},
      {0, MOUSE_KEY_SHIFT, 5, "(2,2,1)(0,0,50.00)"},
      {0, MOUSE_KEY_SHIFT, 15, "(2,2,1)(0,0,100.00)"},                   // limited to Max Value
      {0, MOUSE_KEY_SHIFT | MOUSE_KEY_CONTROL, 5, "(2,2,1)(0,0,0.50)"},  // Control wins
      {1, 0, 5, "(2,2,1)(0,0,5.00)"},
      {2, 0, 5, "(2,2,1)(0,0,0.50)"},
      {2, MOUSE_KEY_CONTROL, 5, "(2,2,1)(0,0,0.05)"},
      {0, 0, -7, "(2,2,1)(0,0,-7.00)"},
      {0, MOUSE_KEY_SHIFT, -30, "(2,2,1)(0,0,-100.00)"},
      {2, MOUSE_KEY_CONTROL, 30, "(2,2,1)(0,0,0.30)"},  // 0.30000001 stored as 0.30
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.decimals << " places, keys " << c.keys << ", " << c.pixelsUp << " up");
    // Each case gets a new panel, because cell values and the remembered release point would
    // otherwise carry over.
    PlacedPanel p;
    p.openNew();
    p.set(DECIMAL_PLACES, intValue(c.decimals));
    p.clearCalls();
    p.panel().mouseDown(10, 12, c.keys);
    EXPECT_TRUE(p.panel().mouseCaptured());
    // Screen y grows downwards, so up is subtracted. For 15 up the pointer is at y -3, outside the
    // panel, and the drag still counts because the mouse is captured.
    p.panel().mouseMove(10, 12 - c.pixelsUp, c.keys);
    EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{c.stored}));
    p.panel().mouseUp(10, 12 - c.pixelsUp, c.keys);
    EXPECT_FALSE(p.panel().mouseCaptured());
  }
}

TEST(MatrixPanelMouse, EveryMoveAppliesOnlyThePixelsSinceTheLastAndForgetsTheLimit) {
  PlacedPanel p;
  p.preset(STORE, textValue("(2,2,1)(0,0,90.00)"));
  p.openNew();
  p.clearCalls();
  p.panel().mouseDown(5, 5);
  p.panel().mouseMove(5, -15);   // 20 up: 110, limited to 100
  p.panel().mouseMove(5, -10);   // 5 back down: 95 at once
  p.panel().mouseMove(25, -10);  // sideways only: no change, but stored and sent again
  // The second move starts from the limited 100 and not from 110: 5 down gives 95. The 10 pixels
  // cut off by the limit do not have to be travelled back first.
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(2,2,1)(0,0,100.00)", "(2,2,1)(0,0,95.00)",
                                                        "(2,2,1)(0,0,95.00)"}));
  EXPECT_EQ(p.textsOn(VALUES),
            (std::vector<std::string>{"R(2,2,1)(0,0,100.00)", "R(2,2,1)(0,0,95.00)",
                                      "R(2,2,1)(0,0,95.00)"}));
  // One repaint request per move, the sideways move included.
  EXPECT_EQ(callsWith(p.panel().calls, GH_INVALIDATE).size(), 3u);
}

TEST(MatrixPanelMouse, TheLastPixelColumnAndRowOfACellAreNoHit) {
  // Cells are 30 by 20 pixels, and the last column and row of each belong to no cell: x 29 misses,
  // while x 30 is already column 1. The 2 by 2 grid ends at x 59 and y 39, so x 60 and y 40 would
  // be a third column and row.
  struct HitCase {
    int x, y;
    const char* stored;  // after dragging 1 pixel up; "" for no hit
  } cases[] = {
      {29, 5, ""},  {30, 5, "(2,2,1)(0,1,1.00)"},  {0, 19, ""}, {0, 20, "(2,2,1)(1,0,1.00)"},
      {59, 39, ""}, {58, 38, "(2,2,1)(1,1,1.00)"}, {60, 5, ""},  // beyond the two targets
      {5, 40, ""}};
  for (const HitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    PlacedPanel p;
    p.openNew();
    p.clearCalls();
    p.panel().mouseDown(c.x, c.y);
    // An empty expected text stands for a miss, and a miss must not capture the mouse either.
    EXPECT_EQ(p.panel().mouseCaptured(), *c.stored != 0);
    p.panel().mouseMove(c.x, c.y - 1);
    if (*c.stored != 0) {
      EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{c.stored}));
    } else {
      EXPECT_TRUE(p.textsOn(STORE).empty());
    }
  }
}

TEST(MatrixPanelMouse, RowsBeginningBeyondThePanelCannotBePressed) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(16));
  p.preset(TARGETS, intValue(2));
  p.preset(VERTICAL_SPACING, intValue(20));
  p.preset(HORIZONTAL_SPACING, intValue(30));
  p.module->open(true);
  // The grid is 16 rows of 20, or 320 pixels, but the panel shows only 200. Rows 0 to 9 start
  // inside it: y 185 is row 9, and row 10 would start at y 200.
  p.panel().size = PanelSize{100, 200};
  p.panel().mouseDown(5, 185);  // row 9
  EXPECT_TRUE(p.panel().mouseCaptured());
  p.panel().mouseUp(5, 185);
  for (int y : {200, 205, 219, 310}) {  // rows 10 to 15
    p.panel().mouseDown(5, y);
    EXPECT_FALSE(p.panel().mouseCaptured()) << y;
  }
}

TEST(MatrixPanelMouse, MovesWithoutCaptureOrWithoutACellChangeNothing) {
  PlacedPanel p;
  p.openNew();
  p.clearCalls();
  p.panel().mouseMove(5, 0);    // no press at all
  p.panel().mouseDown(80, 80);  // outside the grid: no capture
  p.panel().mouseMove(80, 70);
  // A press and release without a move stores nothing. The release is also the first at that
  // point, so it does not set the default.
  p.panel().mouseDown(5, 5);
  p.panel().mouseUp(5, 5);  // releases the capture
  p.panel().mouseMove(5, 0);
  EXPECT_TRUE(p.textsOn(STORE).empty());
  EXPECT_TRUE(p.textsOn(VALUES).empty());
}

TEST(MatrixPanelMouse, TwoReleasesAtOnePointSetTheDefaultEvenBeyondTheLimits) {
  PlacedPanel p;
  p.openNew();
  // 500 is above the maximum of 100. The limits apply to drags, so the default must arrive
  // unchanged.
  p.set(DEFAULT_VALUE, floatValue(500));
  p.clearCalls();
  // The point is column 1, row 1. This first release is only remembered; the second one at the
  // same point sets the cell.
  p.panel().mouseDown(40, 25);
  p.panel().mouseUp(40, 25);
  EXPECT_TRUE(p.textsOn(STORE).empty());
  p.panel().mouseDown(40, 25);
  p.panel().mouseUp(40, 25);
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(2,2,1)(1,1,500.00)"}));
  EXPECT_EQ(p.textsOn(VALUES), (std::vector<std::string>{"R(2,2,1)(1,1,500.00)"}));
  // The pair is used up: a third release there is the first of a new pair.
  p.clearCalls();
  p.set(DEFAULT_VALUE, floatValue(2));
  p.panel().mouseUp(40, 25);
  EXPECT_TRUE(p.textsOn(STORE).empty());
}

TEST(MatrixPanelMouse, ADragEndingOnThePreviousReleasePointIsADoubleClick) {
  PlacedPanel p;
  p.openNew();
  p.set(DEFAULT_VALUE, floatValue(3));
  p.clearCalls();
  p.panel().mouseDown(10, 10);
  p.panel().mouseUp(10, 10);    // cell (0,0): remembered
  // y 30 is in row 1 and x 40 in column 1, so the drag edits cell (1,1) throughout, even when the
  // pointer leaves it.
  p.panel().mouseDown(40, 30);  // cell (1,1)
  p.panel().mouseMove(40, 20);  // +10
  p.panel().mouseMove(10, 10);  // +20 in all, ending over cell (0,0)
  p.panel().mouseUp(10, 10);    // second release at the remembered point
  // The default of 3 goes to the cell under the release point, (0,0), and not to the dragged one.
  // Cell (1,1) keeps its 20, so the last text lists two cells.
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(2,2,1)(1,1,10.00)", "(2,2,1)(1,1,20.00)",
                                                        "(2,2,2)(0,0,3.00)(1,1,20.00)"}));
}

TEST(MatrixPanelMouse, AFirstReleaseAtTheOriginCountsAsTheSecondOfAPair) {
  PlacedPanel p;
  p.openNew();
  p.set(DEFAULT_VALUE, floatValue(-4));
  p.clearCalls();
  // The remembered point acts as if it started at the origin, so a single click there already
  // matches it and sets the default.
  p.panel().mouseDown(0, 0);
  p.panel().mouseUp(0, 0);
  EXPECT_EQ(p.textsOn(STORE), (std::vector<std::string>{"(2,2,1)(0,0,-4.00)"}));
}

TEST(MatrixPanelMouse, ADragOnAFullSixteenBySixteenGridSendsThreeMessagesPerMove) {
  PlacedPanel p;
  p.preset(SOURCES, intValue(16));
  p.preset(TARGETS, intValue(16));
  p.preset(VERTICAL_SPACING, intValue(20));
  p.preset(HORIZONTAL_SPACING, intValue(30));
  // A panel opened as already saved writes no defaults, so the lower limit is given here. At -100
  // the downward drag cannot move the cell.
  p.preset(MIN_VALUE, floatValue(-100));
  p.preset(STORE, textValue(allMinus100Store(16, 16)));
  p.module->open(true);
  // Large enough for the whole grid: 16 columns of 30 and 16 rows of 20.
  p.panel().size = PanelSize{480, 320};
  p.clearCalls();
  p.panel().mouseDown(5, 5);
  p.panel().mouseMove(5, 6);  // down: stays at -100
  p.panel().mouseMove(5, 7);
  // Each move stores once and sends three messages although the value stays the same, so two moves
  // give two stores and six messages.
  ASSERT_EQ(p.textsOn(STORE).size(), 2u);
  EXPECT_EQ(p.textsOn(STORE)[0], allMinus100Store(16, 16));
  EXPECT_EQ(p.textsOn(VALUES).size(), 6u);
}

TEST(MatrixPanelMouse, ExtremePointsAndSettingsLeaveThePanelWorking) {
  PlacedPanel p;
  p.openNew();
  // Both spacings and the decimal places lie far outside their lists. The panel must take them
  // without failing, and the drags below run with them in force.
  p.set(VERTICAL_SPACING, intValue(2147483647));
  p.set(HORIZONTAL_SPACING, intValue(-2147483647));
  p.set(DECIMAL_PLACES, intValue(99));
  p.set(SOURCES, intValue(1000));  // more than a matrix holds: taken as 16
  EXPECT_EQ(p.textsOn(STORE).back(), "(16,2,0)");
  p.panel().size = PanelSize{2147483647, 2147483647};
  // The points cover a press left of the panel, one at the origin and one at the ends of the int
  // range.
  for (PanelPoint pt :
       {PanelPoint{-5, 5}, PanelPoint{0, 0}, PanelPoint{2147483647, -2147483647 - 1}}) {
    p.panel().mouseDown(pt.x, pt.y);
    p.panel().mouseMove(-2147483647 - 1, -2147483647 - 1);
    // From the lowest to the highest int the distance is 4294967295, which does not fit in a
    // 32-bit int, so the drag distance cannot simply be taken as a difference of two ints.
    p.panel().mouseMove(2147483647, 2147483647);
    p.panel().mouseUp(2147483647, 2147483647);
  }
  // Ordinary settings again, so that the last drag can be checked by its numbers.
  p.set(VERTICAL_SPACING, intValue(20));
  p.set(HORIZONTAL_SPACING, intValue(30));
  p.set(DECIMAL_PLACES, intValue(0));
  p.set(DEFAULT_VALUE, floatValue(0));
  p.panel().size = PanelSize{100, 100};
  p.clearCalls();
  p.panel().mouseDown(35, 12);
  p.panel().mouseMove(35, 7);
  // Column 1, row 0, dragged 5 up from 0. The count of 1 also shows that the extreme drags left no
  // other cell with a value.
  EXPECT_EQ(p.textsOn(STORE).back(), "(16,2,1)(0,1,5.00)");
}
