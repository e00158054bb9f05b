// The matrixmixer library's identity and its two module types.
#include "framework/entry.h"
#include "matrix_mixer/matrix_mixer.h"

// The unique id is the maker word, a blank, the name and a trailing blank, as
// the mixer has always told the host.
const ModuleIdentity moduleIdentity = ModuleIdentity()
                                          .name("ZR_Matrix16X16")
                                          .uniqueId("tolvane ZR_Matrix16X16 ")
                                          .about(
                                              "ZR_Matrix16X16 module v1.0.1\n"
                                              "Copyright (c) Tolvane. All rights reserved.\n"
                                              "https://tolvane.example/\n"
                                              "modules@tolvane.example")
                                          .flags(MP_PANEL)
                                          .sdkVersionForIndex0Only();

const ModuleParts moduleParts =
    ModuleParts().audioPart<MatrixMixer>().panelPart<MatrixMixerPanel>();
