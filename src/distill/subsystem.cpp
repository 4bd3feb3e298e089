#include "distill/subsystem.h"

namespace mvl {

void register_distill_subsystem(AppRegistry& /*registry*/) {}

}  // namespace mvl
