// Events a module adds for itself (AH_ADD_EVENT, the 2230 addEvent and
// scheduleCall): each comes back once, at its sample (or, added for a time
// already past, at the first sample the host can still give it), events of
// one time in the order added; and the module adds no more than the host's
// bounded queue holds.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "validate/check_groups.h"
#include "validate/session.h"

namespace validate {
namespace {

int32_t clockDistance(int32_t from, int32_t to) {
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

std::string describeEvent(const ModuleEvent& ev) {
  const std::string kind = ev.kind == EV_CALL         ? "EV_CALL"
                           : ev.kind == EV_DATA       ? "EV_DATA"
                           : ev.kind == EV_PIN_STATUS ? "EV_PIN_STATUS"
                                                      : "kind " + std::to_string(ev.kind);
  return kind + " for clock " + std::to_string(ev.time);
}

struct AddedEvent {
  ModuleEvent ev;
  int32_t due;      // the clock it must come back at
  int32_t addedAt;  // the clock of the call that added it
  bool delivered = false;
};

void checkAddedEvents(CheckContext& ctx) {
  host::AudioInstance::Options options;
  options.blockSize = 512;
  host::AudioInstance inst(ctx.library(), options);

  std::vector<AddedEvent> added;  // in the order added
  size_t firstWaiting = 0;        // all before it have come back
  int64_t addedCount = 0, deliveredCount = 0, late = 0;
  int32_t lastDue = 0;
  size_t lastIndex = 0;
  bool anyDelivered = false;
  inst.onEventAdded = [&](const ModuleEvent& ev, int32_t earliest) {
    ++addedCount;
    const bool past = clockDistance(earliest, ev.time) < 0;
    late += past ? 1 : 0;
    added.push_back({ev, past ? earliest : ev.time, earliest});
  };
  inst.onAddedEventDelivered = [&](const ModuleEvent& ev, int32_t clock) {
    ++deliveredCount;
    // The first waiting event with these very words is the one delivered.
    size_t k = firstWaiting;
    while (k < added.size() &&
           (added[k].delivered || std::memcmp(&added[k].ev, &ev, sizeof ev) != 0))
      ++k;
    if (k == added.size()) {
      ctx.issue(describeEvent(ev) + " delivered at clock " + std::to_string(clock) +
                " but never added");
      return;
    }
    AddedEvent& a = added[k];
    a.delivered = true;
    if (clock != a.due)
      ctx.issue(describeEvent(ev) + ", added at clock " + std::to_string(a.addedAt) +
                ", came back at clock " + std::to_string(clock) + " instead of " +
                std::to_string(a.due));
    else if (anyDelivered && clock == lastDue && k < lastIndex)
      ctx.issue(describeEvent(ev) + " came back before an event of the same time added earlier");
    anyDelivered = true;
    lastDue = clock;
    lastIndex = k;
    while (firstWaiting < added.size() && added[firstWaiting].delivered) ++firstWaiting;
  };

  ctx.stage("open");
  StatusWatch watch(ctx, inst);
  openAndAnnounce(ctx, inst);
  const int blocks = ctx.scaled(400);
  const int sizes[] = {1, 7, 61, 64, 512};
  for (int b = 0; b < blocks; ++b) {
    if (b % 100 == 0) ctx.stage("block " + std::to_string(b + 1) + " of " + std::to_string(blocks));
    // The first half with the pins as the module gives them, the second
    // with inputs changing now and then.
    if (b >= blocks / 2 && ctx.chance(0.05)) randomiseInputs(ctx, inst);
    const int count = ctx.chance(0.5) ? sizes[ctx.uniform(0, 4)] : ctx.uniform(1, 512);
    const int32_t clock = inst.bufferClock;
    inst.processBlock(count);
    trimCalls(inst);
    if (inst.refusedEvents() > 0) {
      ctx.fail("added events without bound: the host's queue of " +
               std::to_string(host::AudioInstance::kMaxAddedEvents) +
               " was full, or as many came due at one "
               "sample, in the block at clock " +
               std::to_string(clock) + " (" + std::to_string(inst.refusedEvents()) + " refused; " +
               std::to_string(addedCount) + " added and " + std::to_string(deliveredCount) +
               " delivered by then, " + std::to_string(inst.addedEventsWaiting()) + " waiting)");
    }
    // Events that came back are forgotten, so a long session stays small.
    if (firstWaiting > 4096) {
      added.erase(added.begin(), added.begin() + static_cast<long>(firstWaiting));
      lastIndex = lastIndex >= firstWaiting ? lastIndex - firstWaiting : 0;
      firstWaiting = 0;
    }
  }
  if (addedCount == 0) ctx.skip("added no events in " + std::to_string(blocks) + " blocks");

  // Whatever fell due before the session's last block must be back.
  const int32_t end = inst.bufferClock;
  for (size_t k = firstWaiting; k < added.size(); ++k) {
    if (added[k].delivered || clockDistance(added[k].due, end) <= 0) continue;
    ctx.issue(describeEvent(added[k].ev) + ", due at clock " + std::to_string(added[k].due) +
              ", never came back (the session ended at clock " + std::to_string(end) + ")");
    break;
  }
  ctx.note(std::to_string(addedCount) + " events added, " + std::to_string(deliveredCount) +
           " delivered at their "
           "samples over " +
           std::to_string(blocks) + " blocks of 1 to 512 samples" +
           (late > 0 ? "; " + std::to_string(late) +
                           " added for a time already past came at the next stretch"
                     : ""));
}

}  // namespace

std::vector<Check> eventChecks() {
  return {
      {"events.added", 4, 120, &checkAddedEvents,
       "events a module adds come back once, at their samples, and never more than the host's queue holds"},
  };
}

}  // namespace validate
