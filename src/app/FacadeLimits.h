// Bounds shared by the facade's adapters.
#pragma once

// How long removing an observer (or detaching an adapter) waits for a call into it
// that runs on another thread; past it the removal is logged and goes on.
inline constexpr int kFacadeDetachWaitMs = 10000;
