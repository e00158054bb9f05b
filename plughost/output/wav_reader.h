// Reads the WAV files plughost writes (and plain PCM and float WAV files in
// general) back into float samples, for comparing renders and for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plughost {

struct WavData {
  int channels = 0;
  int sampleRate = 0;
  int bits = 0;
  bool isFloat = false;
  std::vector<std::vector<float>> samples;  // by channel; integer PCM scaled to -1..1
  size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

// nullopt, with the reason in `why`, for a file that is not such a WAV file.
std::optional<WavData> readWav(const std::string& path, std::string* why = nullptr);

}  // namespace plughost
