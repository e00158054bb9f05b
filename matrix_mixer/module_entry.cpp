// The matrixmixer library's identity and its two module types.
#include <cstdio>

#include "framework/entry.h"
#include "matrix_mixer/matrix_mixer.h"

namespace {

constexpr const char* kName = "ZR_Matrix16X16";

// Built once, into a buffer that lives as long as the library, since the
// host may keep the pointer.
const char* uniqueId() {
  static char text[250];
  static bool built = false;
  if (!built) {
    std::snprintf(text, sizeof text, "tolvane %s ", kName);
    built = true;
  }
  return text;
}

}  // namespace

const ModuleIdentity moduleIdentity = ModuleIdentity()
                                          .name(kName)
                                          .uniqueId(&uniqueId)
                                          .about(
                                              "ZR_Matrix16X16 module v1.0.1\n"
                                              "Copyright (c) Tolvane. All rights reserved.\n"
                                              "https://tolvane.example/\n"
                                              "modules@tolvane.example")
                                          .flags(MP_PANEL)
                                          .sdkVersionForIndex0Only();

const ModuleParts moduleParts =
    ModuleParts().audioPart<MatrixMixer>().panelPart<MatrixMixerPanel>();
