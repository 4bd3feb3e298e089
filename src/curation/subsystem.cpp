#include "curation/subsystem.h"

namespace mvl {

void register_curation_subsystem(AppRegistry& /*registry*/) {}

}  // namespace mvl
