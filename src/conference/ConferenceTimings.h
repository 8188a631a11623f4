// The bounds of the conference service's waits, in one place: the conference
// service factory gives them to every controller it makes, and tests shorten them.
#pragma once

struct ConferenceTimings {
  // A host-mode controller that kicked the older controller of its joiner id polls
  // every kick_poll_ms for that joiner to leave, at most kick_poll_cap times; then
  // its registration fails.
  int kick_poll_ms = 100;
  int kick_poll_cap = 50;
  // The longest a controller's own command waits for the peer's return; then the
  // call counts as unanswered.
  int remote_call_ms = 20000;
  // Feature channel set-up: the pause before the first channel request and before
  // the audio request (microseconds), and the longest wait for the peer to
  // connect a feature's channels.
  int channel_request_delay_us = 1000000;
  int audio_request_delay_us = 1000;
  int channel_wait_ms = 15000;
  // The longest the controller's thread waits for an operation on the user
  // interface's thread (which may itself be waiting for the controller).
  int gui_operation_ms = 20000;
  // Stream-mode transaction: how long a peer's begin may hold this side's streams
  // (its alarm); the longest a peer command's intake waits for the controller's
  // thread (below the peer's remote_call_ms, so the peer hears an answer); the
  // pause before the done, and after the rebuild before the GUI hears success.
  int stream_alarm_ms = 10000;
  int stream_sync_ms = 10000;
  int stream_done_pause_ms = 100;
  int stream_rebuild_pause_ms = 1000;
  // The longest a peer's exchange opening waits for each exchange to come online
  // (it holds the command service's delivery thread meanwhile).
  int exchange_online_ms = 10000;
};
