// A patch graph run live: the audio thread renders it block by block while
// the panels take requests from their windows on the window thread. The
// host makes one request at a time per library, so each library has a lock
// that every call into one of its modules holds, and nothing else is held:
// what a panel request sets off in other modules (a value carried along a
// wire, an output's new status from the window thread) waits in a queue
// that the audio thread empties between blocks. So an edit is heard from
// the block after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plughost/patch/patch_graph.h"

namespace plughost {

class LivePatch : private LibraryGate {
 public:
  // `listen`: the signals the block's samples are taken from, one channel each.
  LivePatch(PatchGraph& graph, std::vector<SignalTap> listen);
  ~LivePatch();
  LivePatch(const LivePatch&) = delete;
  LivePatch& operator=(const LivePatch&) = delete;

  PatchGraph& graph() { return graph_; }
  int channels() const { return static_cast<int>(listen_.size()); }
  const std::vector<SignalTap>& listened() const { return listen_; }

  // Opens the graph as render does, then goes live: from here on the
  // calling thread is the window thread.
  void open();

  // Audio thread: the next block, `channels()` samples per frame
  // interleaved into `frames` (room for a block); returns its length.
  // Allocates nothing in steady state.
  int renderBlock(float* frames);
  int64_t samplesRendered() const { return rendered_.load(std::memory_order_relaxed); }
  // The host's beat position and tempo at the start of the last block.
  double beatPosition() const { return position_.load(std::memory_order_relaxed); }
  double tempo() const { return tempo_.load(std::memory_order_relaxed); }

  // Window thread: held around every request to a panel of `node`.
  std::unique_lock<std::mutex> lockLibrary(ModuleNode& node);
  // The patch as it stands (see PatchGraph::savedPatch), each panel with the
  // size its window has now; read under every library's lock.
  Json savedPatch();

 private:
  struct Deferred {
    ModuleNode* node;
    bool isStatus;  // else a panel value
    int pin;        // description index, or audio index for a status
    host::PinValue value;
    int32_t status, clock;
  };

  void enter(ModuleNode& node) override;
  void leave(ModuleNode& node) override;
  std::mutex& libraryLock(const ModuleNode& node);
  size_t indexOf(const ModuleNode& node) const;
  void defer(Deferred d);
  void runDeferred();

  PatchGraph& graph_;
  std::vector<SignalTap> listen_;
  std::vector<std::unique_ptr<std::mutex>> libraryLocks_;
  std::vector<std::mutex*> lockOf_;  // by module, patch order
  // What the graph did with an output's status, by module.
  std::vector<std::function<void(ModuleNode&, int, int32_t, int32_t)>> routeStatus_;
  // And with a panel's write, by module.
  std::vector<std::function<void(ModuleNode&, int)>> routePanelValue_;
  std::vector<PanelSize> openedSizes_;  // by module: the panel's size at open
  std::thread::id windowThread_;
  bool live_ = false;

  std::mutex queueLock_;
  std::vector<Deferred> queue_;    // filled under queueLock_
  std::vector<Deferred> running_;  // audio thread's, swapped with queue_

  TransportCursor cursor_;
  std::vector<TransportSegment> segments_;
  std::atomic<int64_t> rendered_{0};
  std::atomic<double> position_{0.0}, tempo_{0.0};
};

}  // namespace plughost
