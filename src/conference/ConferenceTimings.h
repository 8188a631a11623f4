// The bounds of the conference service's waits, in one place: the conference
// service factory gives them to every controller it makes, and tests shorten them.
#pragma once

struct ConferenceTimings {
  // A host-mode controller that kicked the older controller of its joiner id polls
  // every kick_poll_ms for that joiner to leave, at most kick_poll_cap times; then
  // its registration fails.
  int kick_poll_ms = 100;
  int kick_poll_cap = 50;
};
