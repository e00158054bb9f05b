#include "validate/paint_target.h"

#include <algorithm>

#include "platform/memory_canvas.h"

namespace validate {

// Huge panels are painted into a bitmap of bounded size; the panel is told
// its own size all the same.
PaintTarget::PaintTarget(int width, int height)
    : canvas_(std::make_unique<platform::MemoryCanvas>(std::clamp(width, 1, 4096),
                                                       std::clamp(height, 1, 4096))) {}

PaintTarget::~PaintTarget() = default;

void* PaintTarget::deviceContext() const { return valid() ? canvas_->dc() : nullptr; }
bool PaintTarget::valid() const { return canvas_->ready(); }

}  // namespace validate
