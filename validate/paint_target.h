// A device context to paint a panel into: a memory DC with a 32-bit bitmap
// of the panel's size (at least one pixel), from Windows' GDI or, natively,
// from the GDI stand-in the plug-ins draw through.
#pragma once

namespace validate {

class PaintTarget {
 public:
  PaintTarget(int width, int height);
  ~PaintTarget();
  PaintTarget(const PaintTarget&) = delete;
  PaintTarget& operator=(const PaintTarget&) = delete;

  void* deviceContext() const { return dc_; }
  bool valid() const { return dc_ != nullptr; }

 private:
  void* dc_ = nullptr;
  void* bitmap_ = nullptr;
  void* previous_ = nullptr;
};

}  // namespace validate
