#include "project_sync/subsystem.h"

namespace mvl {

void register_sync_subsystem(AppRegistry& /*registry*/) {}

}  // namespace mvl
