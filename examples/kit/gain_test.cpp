// Kit Gain through the kit's stand-in host: the output is the input times the
// gain; its status follows the input's and the module sleeps a block after a
// change of a static input; the panel shows the gain and drags it.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "gain.h"
#include "host/placed_module.h"
#include "host/plugin_library.h"
#include "platform/gdi_standin.h"
#include "platform/memory_canvas.h"

namespace {

constexpr int kBlock = 64;

host::PinValue real(float f) {
  host::PinValue v;
  v.setReal(f);
  return v;
}

host::PinValue whole(int32_t i) {
  host::PinValue v;
  v.bits = i;
  return v;
}

const host::PluginLibrary& library() {
  static std::unique_ptr<host::PluginLibrary> lib = host::PluginLibrary::load(GAIN_PLUGIN_PATH);
  return *lib;
}

struct PlacedGain {
  PlacedGain() {
    host::PlacedModule::Options options;
    options.audio.blockSize = kBlock;
    module = std::make_unique<host::PlacedModule>(library(), options);
    module->panel()->size = module->panel()->requestedSize();
    module->open(false);
  }

  host::AudioInstance& audio() { return module->audio(); }
  host::PanelInstance& panel() { return *module->panel(); }
  float* input() { return audio().buffer(Gain::kPinInput); }
  float* output() { return audio().buffer(Gain::kPinOutput); }
  int32_t outputStatus() { return audio().outputStatus().at(Gain::kPinOutput).status; }
  int32_t outputClock() { return audio().outputStatus().at(Gain::kPinOutput).clock; }
  // The texts the panel draws in one paint.
  std::string paintedText() {
    platform::MemoryCanvas canvas(panel().size.width, panel().size.height);
    platform::clearGdiRecords();
    panel().paint(canvas.dc());
    std::string text;
    for (const platform::GdiRecord& r : platform::gdiRecordsOf(platform::GdiOp::TextOut))
      text += r.text;
    return text;
  }

  std::unique_ptr<host::PlacedModule> module;
};

struct Product {
  float input, gain;
};

const Product kProducts[] = {
    {0.5f, 1.0f}, {0.5f, 0.5f},  {-0.3f, 2.0f},  {0.25f, -1.0f},
    {1.0f, 0.0f}, {0.7f, 1e-3f}, {3e38f, 10.0f},  // the product overflows to infinity
};

}  // namespace

TEST(KitGain, AStaticInputTimesTheGainFillsTheWholeBlock) {
  for (const Product& c : kProducts) {
    SCOPED_TRACE(std::to_string(c.input) + " x " + std::to_string(c.gain));
    PlacedGain g;
    g.module->setValue(Gain::kPinGain, real(c.gain));
    g.module->setValue(Gain::kPinInput, real(c.input));
    g.audio().processBlock(kBlock);
    const float want = c.input * c.gain;
    for (int k = 0; k < kBlock; ++k) ASSERT_EQ(g.output()[k], want) << "sample " << k;
  }
}

TEST(KitGain, AStreamingInputIsFollowedSampleBySample) {
  PlacedGain g;
  g.module->setValue(Gain::kPinGain, real(-0.5f));
  g.audio().sendPinStatus(Gain::kPinInput, STATUS_STREAMING);
  for (int block = 0; block < 3; ++block) {
    for (int k = 0; k < kBlock; ++k) g.input()[k] = static_cast<float>(block * kBlock + k) / 100.0f;
    g.audio().processBlock(kBlock);
    for (int k = 0; k < kBlock; ++k)
      ASSERT_EQ(g.output()[k], g.input()[k] * -0.5f) << "block " << block;
  }
  EXPECT_EQ(g.outputStatus(), STATUS_STREAMING);
  EXPECT_FALSE(g.audio().sleeping());
}

// Each change of a static input or of the gain is one new output value,
// announced at the sample clock of the change; a block later the module
// sleeps, and the next change wakes it.
TEST(KitGain, AChangeOfAStaticInputIsAnnouncedOnceAndSleepsAfterABlock) {
  struct Change {
    int pin;
    float value;
  };
  const Change changes[] = {{Gain::kPinInput, 0.25f},
                            {Gain::kPinGain, 3.0f},
                            {Gain::kPinInput, -1.0f},
                            {Gain::kPinGain, 0.0f}};
  PlacedGain g;
  for (const Change& c : changes) {
    SCOPED_TRACE("pin " + std::to_string(c.pin) + " = " + std::to_string(c.value));
    const int32_t clock = g.audio().bufferClock;
    g.module->setValue(c.pin, real(c.value));
    EXPECT_FALSE(g.audio().sleeping());
    EXPECT_EQ(g.outputStatus(), STATUS_ONCE);
    EXPECT_EQ(g.outputClock(), clock);
    g.audio().processBlock(kBlock / 2);
    EXPECT_FALSE(g.audio().sleeping()) << "half a block holds the new value";
    g.audio().processBlock(kBlock / 2);
    EXPECT_TRUE(g.audio().sleeping());
    // The host's calls of half a block use the first half of the buffers.
    const float want =
        g.module->value(Gain::kPinInput).real() * g.module->value(Gain::kPinGain).real();
    for (int k = 0; k < kBlock / 2; ++k) ASSERT_EQ(g.output()[k], want) << "sample " << k;
  }
}

TEST(KitGain, AnInputThatStopsStreamingSettlesAndSleeps) {
  PlacedGain g;
  g.audio().sendPinStatus(Gain::kPinInput, STATUS_STREAMING);
  g.audio().processBlock(kBlock);
  ASSERT_EQ(g.outputStatus(), STATUS_STREAMING);
  g.audio().sendPinStatus(Gain::kPinInput, STATUS_STATIC);
  EXPECT_EQ(g.outputStatus(), STATUS_ONCE);
  g.audio().processBlock(kBlock);
  EXPECT_TRUE(g.audio().sleeping());
}

TEST(KitGain, ThePanelShowsTheGainWithItsDecimalPlacesInAnyLocale) {
  struct Shown {
    float gain;
    int decimals;
    const char* text;
  };
  const Shown cases[] = {
      {1.0f, 2, "Gain 1.00"},       {0.75f, 1, "Gain 0.8"},
      {-2.5f, 0, "Gain -2"},        {0.125f, 3, "Gain 0.125"},
      {1e6f, 2, "Gain 1000000.00"}, {std::numeric_limits<float>::infinity(), 2, "Gain inf"},
  };
  // The printf family would write "1,00" here.
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.text);
    PlacedGain g;
    g.module->setValue(Gain::kPinGain, real(c.gain));
    g.module->setValue(Gain::kPinDecimals, whole(c.decimals));
    EXPECT_EQ(g.paintedText(), c.text);
  }
  std::setlocale(LC_NUMERIC, "C");
  if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale here; shown in the C locale only";
}

TEST(KitGain, ANewPanelWritesItsDecimalPlacesAndShowsTheDefaultGain) {
  PlacedGain g;
  EXPECT_EQ(g.module->value(Gain::kPinDecimals).bits, GainPanel::kDefaultDecimals);
  EXPECT_EQ(g.paintedText(), "Gain 1.00");
}

// A drag moves the gain kGainPerPixel per pixel up from the gain at the
// press, down as well; the audio part multiplies by the dragged gain.
TEST(KitGain, ADragSetsTheGainForBothParts) {
  const int moves[] = {25, -40, 0, 300};
  for (int pixels : moves) {
    SCOPED_TRACE(std::to_string(pixels) + " pixels up");
    PlacedGain g;
    g.module->setValue(Gain::kPinGain, real(0.5f));
    g.module->setValue(Gain::kPinInput, real(0.5f));
    const int x = 10, y = 16;
    g.panel().mouseDown(x, y);
    for (int moved = 1; moved <= std::abs(pixels); ++moved)
      g.panel().mouseMove(x, y - (pixels < 0 ? -moved : moved));
    g.panel().mouseUp(x, y - pixels);
    const float want = 0.5f + static_cast<float>(pixels) * GainPanel::kGainPerPixel;
    EXPECT_EQ(g.module->value(Gain::kPinGain).real(), want);
    g.audio().processBlock(kBlock);
    EXPECT_EQ(g.output()[kBlock - 1], 0.5f * want);
  }
}

TEST(KitGain, MovesWithoutAPressChangeNothing) {
  PlacedGain g;
  g.module->setValue(Gain::kPinGain, real(2.0f));
  g.panel().mouseMove(10, 0);
  g.panel().mouseUp(10, 0);
  g.panel().mouseMove(10, -50);
  EXPECT_EQ(g.module->value(Gain::kPinGain).real(), 2.0f);
}
