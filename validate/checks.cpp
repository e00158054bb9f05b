// The table of every check, by group, in the order they run.
#include "validate/check_groups.h"

namespace validate {

const std::vector<Check>& allChecks() {
  static const std::vector<Check> checks = [] {
    std::vector<Check> all;
    for (auto group : {&abiChecks, &pinChecks, &lifecycleChecks, &processingChecks, &eventChecks,
                       &realtimeChecks, &panelChecks, &hostileChecks})
      for (const Check& c : group()) all.push_back(c);
    return all;
  }();
  return checks;
}

const Check* findCheck(const std::string& name) {
  for (const Check& c : allChecks())
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace validate
