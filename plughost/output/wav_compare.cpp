// wavcompare A B [TOLERANCE]: whether two WAV files hold the same samples,
// each pair within TOLERANCE x (1 + the larger magnitude); the default,
// 1e-6, allows single-precision rounding differences. Exit status 0: same;
// 1: different; 2: a file could not be read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plughost/output/wav_reader.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: wavcompare A.wav B.wav [tolerance]\n");
    return 2;
  }
  const double tolerance = argc == 4 ? std::strtod(argv[3], nullptr) : 1e-6;
  std::string why;
  const auto a = plughost::readWav(argv[1], &why);
  if (!a) {
    std::fprintf(stderr, "wavcompare: %s: %s\n", argv[1], why.c_str());
    return 2;
  }
  const auto b = plughost::readWav(argv[2], &why);
  if (!b) {
    std::fprintf(stderr, "wavcompare: %s: %s\n", argv[2], why.c_str());
    return 2;
  }
  if (a->channels != b->channels || a->frames() != b->frames() || a->sampleRate != b->sampleRate) {
    std::printf("different shape: %d x %zu at %d Hz against %d x %zu at %d Hz\n", a->channels,
                a->frames(), a->sampleRate, b->channels, b->frames(), b->sampleRate);
    return 1;
  }
  double worst = 0.0;
  size_t outside = 0, exact = 0;
  for (size_t c = 0; c < a->samples.size(); ++c)
    for (size_t f = 0; f < a->frames(); ++f) {
      const double x = a->samples[c][f], y = b->samples[c][f];
      const double d = std::fabs(x - y);
      worst = std::fmax(worst, d);
      if (d == 0.0) ++exact;
      if (!(d <= tolerance * (1.0 + std::fmax(std::fabs(x), std::fabs(y))))) ++outside;
    }
  const size_t total = a->frames() * a->samples.size();
  std::printf("%zu samples: %zu identical, %zu outside the tolerance %g, largest difference %g\n",
              total, exact, outside, tolerance, worst);
  return outside == 0 ? 0 : 1;
}
