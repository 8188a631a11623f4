// Starts the stream announcer of a stage that sends MPEG-TS (the muxer in memory
// mode, the relay transmitter in the broadcast mode): it answers with the pipeline
// board's video size and, with |audio|, the board's sound format.
#pragma once

class QVStreamAnnouncer;
struct VSBulletinBoard;

// |announcer|: the stage's announcer to start again, or null to make one. Answers
// the started announcer (owned by the caller), or null when none is registered or
// a new one cannot bind (logged; the new one is deleted). |board| must outlive the
// announcer's Stop.
QVStreamAnnouncer* StartBoardAnnouncer(QVStreamAnnouncer* announcer, const VSBulletinBoard* board,
                                       bool audio);
