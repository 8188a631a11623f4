// The process clock shared by every timed component.
#pragma once

#include "core/QVSystemTick.h"

// The process-wide clock, made on first use through the facility registry by id 27
// ("QV_SYSUtils_Tick_Apple") under a process-wide lock; later calls take no lock.
// Null when no factory is registered under id 27 (a later call tries again). The
// clock is never deleted. Safe from any thread.
QVSystemTick* GetClockFacility();
