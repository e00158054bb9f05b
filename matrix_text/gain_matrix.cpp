/*
 * Stores gains in rows of kMaxCount floats whatever the counts, so target 2, source 3 sits at
 * element 2 * 16 + 3 = 35. Single-cell access checks inGrid first. The value limits act only in
 * addClamped.
 */
#include "matrix_text/gain_matrix.h"

#include <algorithm>
#include <cstring>

namespace matrix_text {

GainMatrix::GainMatrix(int sources, int targets, float minValue, float maxValue)
    : sources_(std::clamp(sources, 1, kMaxCount)),
      targets_(std::clamp(targets, 1, kMaxCount)),
      minValue_(minValue),
      maxValue_(maxValue) {
  // cells_ has no initializer, so its values are indeterminate until this call.
  clear();
}

float GainMatrix::cell(int target, int source) const {
  return inGrid(target, source) ? cells_[target * kMaxCount + source] : 0.0f;
}

void GainMatrix::setCell(int target, int source, float value) {
  if (inGrid(target, source)) cells_[target * kMaxCount + source] = value;
}

void GainMatrix::clear() {
  for (float& c : cells_) c = 0.0f;
}

int GainMatrix::countNonZero() const {
  int n = 0;
  for (int t = 0; t < targets_; ++t)
    for (int s = 0; s < sources_; ++s)
      if (cell(t, s) != 0.0f) ++n;
  return n;
}

bool GainMatrix::sameCells(const GainMatrix& other) const {
  if (sources_ != other.sources_ || targets_ != other.targets_) return false;
  // Goes row by row because floats past sources_ lie outside the grid; comparing bytes tells 0.0
  // from -0.0.
  for (int t = 0; t < targets_; ++t)
    if (std::memcmp(&cells_[t * kMaxCount], &other.cells_[t * kMaxCount],
                    sizeof(float) * sources_) != 0)
      return false;
  return true;
}

int GainMatrix::writeItems(char* buffer, int room) const {
  if (buffer == nullptr || room < 1) return 0;
  buffer[0] = '\0';
  int total = 1;  // the terminating zero
  int used = 0;
  char item[kItemRoom];
  for (int t = 0; t < targets_; ++t) {
    for (int s = 0; s < sources_; ++s) {
      const float v = cell(t, s);
      // Tests the stored value, not its text: 0.001 is still written, as 0.00.
      if (v == 0.0f) continue;
      const int length = writeItem(item, s, t, v);
      total += length;
      // "(0,0,1.00)" has 10 characters, so total becomes 11 and room must be at least 12.
      if (total >= room) return used;  // this item and all later ones are left out
      // The extra byte is the terminator, which the next item overwrites.
      std::memcpy(buffer + used, item, static_cast<size_t>(length) + 1);
      used += length;
    }
  }
  return used;
}

void GainMatrix::addClamped(int target, int source, float delta) {
  if (!inGrid(target, source)) return;
  float& c = cells_[target * kMaxCount + source];
  c += delta;
  if (c > maxValue_) c = maxValue_;
  if (c < minValue_) c = minValue_;
}

}  // namespace matrix_text
