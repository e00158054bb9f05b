// The matrixpanel library: "ZR_MatrixInput", audio part MatrixPanelPins,
// panel part MatrixPanel.
#include "framework/entry.h"
#include "matrix_editor/matrix_panel.h"
#include "matrix_editor/matrix_panel_pins.h"

// Name and unique id are separate strings; changing one leaves the other as it is.
const ModuleIdentity moduleIdentity =
    ModuleIdentity()
        .name("ZR_MatrixInput")
        .uniqueId("tolvane ZR_MatrixInput")
        .about("ZR_MatrixInput v1.0.1\nCopyright tolvane. All rights reserved.")
        .flags(MP_PANEL | MP_FLAG_80);

// Both classes rely on the same pin numbers, so renumbering concerns both.
const ModuleParts moduleParts = ModuleParts().audioPart<MatrixPanelPins>().panelPart<MatrixPanel>();
