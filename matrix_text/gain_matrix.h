// A gain matrix of up to 16 sources by 16 targets, as the matrix editor keeps
// it, and the writer of its items: for every non-zero cell, target by target
// and within a target source by source, the item "(s,t,v)" with v written as
// "%.2f" would write it, whatever the process's C locale.
#pragma once

#include "matrix_text/item_text.h"

namespace matrix_text {

class GainMatrix {
 public:
  static constexpr int kMaxCount = matrix_text::kMaxCount;

  // Counts are clamped into 1..16; every cell starts at 0.
  GainMatrix(int sources, int targets, float minValue, float maxValue);

  int sources() const { return sources_; }
  int targets() const { return targets_; }
  float minValue() const { return minValue_; }
  float maxValue() const { return maxValue_; }
  void setMinimum(float v) { minValue_ = v; }
  void setMaximum(float v) { maxValue_ = v; }

  // 0 outside the grid.
  float cell(int target, int source) const;
  // Ignored outside the grid.
  void setCell(int target, int source, float value);
  void clear();

  // Cells that compare unequal to 0 (NaN included), over sources x targets.
  int countNonZero() const;
  // The same counts and the same bits in every cell of the grid: the same
  // stored form and wire text.
  bool sameCells(const GainMatrix& other) const;

  // Empties the buffer and appends the items while the running total (1 for
  // the terminating zero, plus each item's length) stays below `room`; the
  // first item that reaches it and every later one are left out. Returns the
  // length written. Writes nothing at all when room < 1 (and returns 0).
  int writeItems(char* buffer, int room) const;

  // Adds delta, limits the result to the maximum, then to the minimum (so the
  // minimum wins when it exceeds the maximum). Ignored outside the grid.
  void addClamped(int target, int source, float delta);

 private:
  bool inGrid(int target, int source) const {
    return target >= 0 && target < targets_ && source >= 0 && source < sources_;
  }

  int sources_;
  int targets_;
  float minValue_;
  float maxValue_;
  float cells_[kMaxCount * kMaxCount];  // by target, then source
};

}  // namespace matrix_text
