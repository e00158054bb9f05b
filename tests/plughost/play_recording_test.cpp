// Without panels nothing needs a display: the recording of a played patch
// is its render, sample for sample, timed actions included, whatever plays
// the sound.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "plughost/output/wav_reader.h"
#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

struct Output {
  const char* name;               // the test's name
  std::vector<std::string> args;  // play's, after the patch's
  bool soundOutput;               // through the sound output, not without a device
};

// Without a device (the clock keeps the time) and through the sound output
// (SDL's dummy driver natively; under wine, waveOut on ALSA's null device).
const Output kOutputs[] = {
    {"NoDevice", {"--audio", "none"}, false},
    {"SoundOutput", {}, true},
};

// Failures name the case, not its bytes.
void PrintTo(const Output& c, std::ostream* os) { *os << c.name; }

class PlayWithoutWindows : public testing::TestWithParam<Output> {
 protected:
  // One render of the patch for every way of playing it.
  static void SetUpTestSuite() {
    dir_ = new fs::path(scratch("PlayWithoutWindows"));
    std::ofstream(*dir_ / "patch.json")
        << R"({"libraries": {"clock": "tempoclock", "osc": "unisonosc"},
    "modules": [{"name": "clock", "library": "clock", "pins": {"Pulse Divide": "4"}},
                {"name": "osc", "library": "osc", "pins": {"Pitch": 4.0, "Voices": "3", "Detune": 5.0}}],
    "transport": {"sampleRate": 44100, "blockSize": 300, "tempo": 150, "length": 0.5,
                  "changes": [{"at": 0.2, "tempo": 90}]},
    "actions": [{"at": 0.3, "module": "osc", "set": {"Pitch": 5.0}}],
    "outputs": {"wav": [{"file": "out.wav", "signals": ["clock.Pulse Out", "osc.Output"]}]}})";
    std::ofstream(*dir_ / "asoundrc")
        << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    render_ = new Ran(runPlughost(
        {"render", (*dir_ / "patch.json").string(), "-q", "-o", (*dir_ / "out").string()}, *dir_));
    rendered_ = new std::optional<plughost::WavData>(
        plughost::readWav((*dir_ / "out" / "out.wav").string()));
  }
  static void TearDownTestSuite() {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite && !suite->Failed()) fs::remove_all(*dir_);
    delete rendered_;
    delete render_;
    delete dir_;
  }

  static inline fs::path* dir_ = nullptr;
  static inline Ran* render_ = nullptr;
  static inline std::optional<plughost::WavData>* rendered_ = nullptr;
};

TEST_P(PlayWithoutWindows, RecordingEqualsTheRender) {
  ASSERT_EQ(render_->status, 0) << render_->err;
  ASSERT_TRUE(*rendered_);
  const Output& o = GetParam();
  const fs::path& dir = *dir_;
  const fs::path recording = dir / (std::string("played-") + o.name + ".wav");
  std::vector<std::string> args{
      "play", (dir / "patch.json").string(), "--for", "0.5", "--record", recording.string()};
  args.insert(args.end(), o.args.begin(), o.args.end());
  std::vector<std::string> environment{"DISPLAY="};
  if (o.soundOutput) {
    environment.push_back("SDL_AUDIODRIVER=dummy");
    environment.push_back("ALSA_CONFIG_PATH=" + (dir / "asoundrc").string());
  }
  const std::string output = !o.soundOutput  ? "no device"
                             : tested().wine ? "the waveOut device"
                                             : "SDL audio (dummy)";
  const Ran played = runPlughost(args, dir, 120, environment);
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_NE(played.out.find("0 panel windows"), std::string::npos) << played.out;
  EXPECT_NE(played.out.find("on " + output), std::string::npos) << played.out;
  const auto b = plughost::readWav(recording.string());
  ASSERT_TRUE(b);
  const plughost::WavData& a = **rendered_;
  EXPECT_EQ(b->channels, 2);
  EXPECT_EQ(a.frames(), b->frames());
  EXPECT_TRUE(a.samples == b->samples) << "the played samples differ from the rendered ones";
}

INSTANTIATE_TEST_SUITE_P(Outputs, PlayWithoutWindows, testing::ValuesIn(kOutputs),
                         [](const testing::TestParamInfo<Output>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace play_test
