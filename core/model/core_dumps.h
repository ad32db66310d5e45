#pragma once

#include "core/model/error.h"

namespace corvane {

// Keeps this process's memory (session cookies, the CSRF token, the password
// on its way to the credential store) out of crash dumps and away from
// debuggers attached by other processes of the same user. Called first thing
// in `main`; it affects the whole process and every thread started later.
// One implementation per platform, chosen by the build.
[[nodiscard]] Status disable_core_dumps();

}  // namespace corvane
