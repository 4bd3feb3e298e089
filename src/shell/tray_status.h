#pragma once
// What one refresh of the tray reads from the subsystems: the workspace's
// basic background status (shell/tray_model.h), the inbox's pending work and
// open facts (curation/inbox_counts.h, the portal's part from its cache) and
// whether the judgement service is usable now (kwel/client.h,
// without asking the service). Called by the tray refresher on its own
// thread; takes only the locks of the states it reads, one at a time.

#include "app/context.h"
#include "shell/tray_model.h"

namespace mvl {

BackgroundStatus tray_background_status(CommandContext& ctx);

}  // namespace mvl
