// The matrixpanel library: "ZR_MatrixInput", audio part MatrixPanelPins,
// panel part MatrixPanel.
#include <new>

#include "framework/entry.h"
#include "matrix_editor/matrix_panel.h"
#include "matrix_editor/matrix_panel_pins.h"

namespace {
const char* uniqueId() { return "tolvane ZR_MatrixInput"; }
}  // namespace

const ModuleIdentity moduleIdentity{
    "ZR_MatrixInput",
    &uniqueId,
    "ZR_MatrixInput v1.0.1\nCopyright tolvane. All rights reserved.",
    true,
    MP_PANEL | MP_FLAG_80,
    false,
};

// Nothing here keeps the pointer, so the object belongs to the caller. When memory runs out the
// caller gets null, where plain new would throw std::bad_alloc out to it.
AudioModule* makeAudioPart(HostCallback host, void* hostData) {
  return new (std::nothrow) MatrixPanelPins(host, hostData);
}

// Called apart from makeAudioPart, with its own callback and host data.
GuiModule* makePanelPart(HostCallback host, void* hostData) {
  return new (std::nothrow) MatrixPanel(host, hostData);
}
