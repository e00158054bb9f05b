// The gain library: "Kit Gain", audio part Gain, panel part GainPanel.
#include "framework/entry.h"
#include "gain.h"

const ModuleIdentity moduleIdentity =
    ModuleIdentity()
        .name("Kit Gain")
        .uniqueId("PatchloomKit Gain")
        .about("Kit Gain v1.0\nAn example module built against the installed PatchloomKit")
        .flags(MP_PANEL);

const ModuleParts moduleParts = ModuleParts().audioPart<Gain>().panelPart<GainPanel>();
