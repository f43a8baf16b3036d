#pragma once
#include "shell/permissions.h"

namespace lib {

// The one capability, resolved: the window "main", local pages only, the default permissions of
// the core and of the opener, dialog, file-system and deep-link plugins, and six window operations.
shell::PagePermissions build_page_permissions();

}  // namespace lib
