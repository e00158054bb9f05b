// The patch format's readers for `plughost validate --set` and `--patch`.
#pragma once

#include "validate/validate.h"

namespace plughost {

validate::PatchValues validatePatchValues();

}  // namespace plughost
