// A device context to paint a panel into: a memory DC with a 32-bit bitmap
// of the panel's size (at least one pixel, at most 4096 a side), from
// Windows' GDI or, natively, from the GDI stand-in the plug-ins draw through.
#pragma once

#include <memory>

namespace platform {
class MemoryCanvas;
}

namespace validate {

class PaintTarget {
 public:
  PaintTarget(int width, int height);
  ~PaintTarget();
  PaintTarget(const PaintTarget&) = delete;
  PaintTarget& operator=(const PaintTarget&) = delete;

  void* deviceContext() const;
  bool valid() const;

 private:
  std::unique_ptr<platform::MemoryCanvas> canvas_;
};

}  // namespace validate
