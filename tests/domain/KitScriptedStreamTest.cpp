// The kit's scripted stream: scripted input reaches readers exactly as written.
#include "support/kit/ScriptedStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "base/Event.h"
#include "support/ScopedJoin.h"
#include "support/kit/KitTime.h"

namespace {

using qvtest::kLongWaitMs;
using qvtest::ScriptedStream;
using qvtest::Stopwatch;
using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

// One row of the table below: a script, the length to read, and the result, bytes and error that a
// single read must give.
struct ScriptCase {
  const char* label;
  // Runs on a fresh stream before the read starts, so every step is already queued and no second
  // thread is needed.
  std::function<void(ScriptedStream&)> script;
  size_t length;  // what ReadWithTimeout asks for
  StreamResult result;
  std::string bytes;  // what it gets
  int error;
};

class ScriptedReadTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedReadTest, ReadWithTimeoutFollowsTheScript) {
  const ScriptCase& c = GetParam();
  ScriptedStream stream;
  c.script(stream);
  std::string buffer(c.length, '\0');
  size_t read = 0;
  // No row expects -99, so the rows with error 0 also prove that a successful read writes the
  // error.
  int error = -99;
  // The timeout is taken in seconds and microseconds, hence the division of the millisecond
  // constant.
  EXPECT_EQ(stream.ReadWithTimeout(buffer.data(), c.length, &read, &error, kLongWaitMs / 1000, 0),
            c.result);
  // Only the first bytes, as counted by the read, are compared; the rest of the buffer is filler.
  EXPECT_EQ(buffer.substr(0, read), c.bytes);
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedReadTest,
    ::testing::Values(
        ScriptCase{"Whole", [](ScriptedStream& s) { s.PushData("abcdef"); }, 6, SR_SUCCESS,
                   "abcdef", 0},
        ScriptCase{"ShortPiecesJoined", [](ScriptedStream& s) { s.PushData("abcdef", 1); }, 6,
                   SR_SUCCESS, "abcdef", 0},
        ScriptCase{"ShortThenBlock",
                   [](ScriptedStream& s) {
                     s.PushData("abcd");
                     // The block step ends the read after four bytes although "ef" is queued
                     // behind it. What came before is still reported together with SR_BLOCK.
                     s.PushBlock();
                     s.PushData("ef");
                   },
                   6, SR_BLOCK, "abcd", kQVStreamErrorHeld},
        ScriptCase{"ShortThenError",
                   [](ScriptedStream& s) {
                     s.PushData("ab");
                     // The scripted code reaches the caller unchanged, and the two bytes before it
                     // are not lost.
                     s.PushError(104);
                   },
                   6, SR_ERROR, "ab", 104},
        ScriptCase{"CloseMidMessage",
                   [](ScriptedStream& s) {
                     // The pieces are "ab" and "c". The read joins them and then meets the end two
                     // or more bytes short of six, which gives SR_EOS with error 0.
                     s.PushData("abc", 2);
                     s.PushEndOfStream();
                   },
                   6, SR_EOS, "abc", 0},
        ScriptCase{"LongerThanAsked", [](ScriptedStream& s) { s.PushData("abcdefgh"); }, 6,
                   SR_SUCCESS, "abcdef", 0}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.label; });

TEST(ScriptedStreamTest, ReadHandsOutShortPieces) {
  ScriptedStream stream;
  // Split into "ab", "cd" and "e": a plain Read returns one piece at a time even though the buffer
  // has room for all five bytes.
  stream.PushData("abcde", 2);
  stream.PushEndOfStream();
  char buffer[8];
  size_t read = 0;
  std::string got;
  while (stream.Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS) {
    EXPECT_LE(read, 2u);
    got.append(buffer, read);
  }
  EXPECT_EQ(got, "abcde");
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer), &read, nullptr), SR_EOS);  // end stays
}

TEST(ScriptedStreamTest, BlockStepIsUsedUpAndTheRestFollows) {
  ScriptedStream stream;
  stream.PushBlock();
  stream.PushData("x");
  char byte;
  // The block step ends this read at once or within its second, and is then gone, so the same call
  // made again gets the byte.
  EXPECT_EQ(stream.ReadWithTimeout(&byte, 1, nullptr, nullptr, 1, 0), SR_BLOCK);
  EXPECT_EQ(stream.ReadWithTimeout(&byte, 1, nullptr, nullptr, 1, 0), SR_SUCCESS);
  EXPECT_EQ(stream.PendingBytes(), 0u);
}

TEST(ScriptedStreamTest, EmptyScriptTimesOut) {
  ScriptedStream stream;
  char byte;
  int error = 0;
  Stopwatch watch;
  // Zero seconds plus 50000 microseconds is 50 ms. The check below allows 49 because elapsed time
  // is taken in whole milliseconds.
  EXPECT_EQ(stream.ReadWithTimeout(&byte, 1, nullptr, &error, 0, 50000), SR_BLOCK);
  EXPECT_GE(watch.ElapsedMs(), 49);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  // A plain Read does not wait; with nothing scripted it answers SR_BLOCK.
  EXPECT_EQ(stream.Read(&byte, 1, nullptr, nullptr), SR_BLOCK);
}

TEST(ScriptedStreamTest, ReaderWaitsForDataFedFromAnotherThread) {
  ScriptedStream stream;
  talk_base::Event started(false, false);
  StreamResult result = SR_ERROR;
  char buffer[4];
  std::thread reader([&] {
    started.Set();
    // A timeout of -1 seconds means no limit, so only data or Close can end this read. Four bytes
    // are wanted, so it takes both pushes to fill it.
    result = stream.ReadWithTimeout(buffer, sizeof(buffer), nullptr, nullptr, -1, 0);
  });
  // If the ASSERT below leaves the test early, the guard closes the stream to free the reader and
  // joins it; destroying a thread that is still joinable would end the process. It is declared
  // after the thread so that it is destroyed first.
  const qvtest::ScopedJoin reader_join(reader, [&] { stream.Close(); });
  // The event shows that the thread runs, not that it already waits. Either order works, because
  // pushed data stays queued.
  ASSERT_TRUE(started.Wait(kLongWaitMs));
  stream.PushData("ab");
  stream.PushData("cd");
  reader.join();
  EXPECT_EQ(result, SR_SUCCESS);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(ScriptedStreamTest, CloseEndsAWaitingReader) {
  ScriptedStream stream;
  talk_base::Event started(false, false);
  int error = 0;
  StreamResult result = SR_SUCCESS;
  std::thread reader([&] {
    char byte;
    started.Set();
    result = stream.ReadWithTimeout(&byte, 1, nullptr, &error, -1, 0);
  });
  const qvtest::ScopedJoin reader_join(reader, [&] { stream.Close(); });
  ASSERT_TRUE(started.Wait(kLongWaitMs));
  stream.Close();
  reader.join();
  // Closing the stream on the reader's own side is an error with its own code, unlike a scripted
  // end, which gives SR_EOS. Both variables are read only after the join.
  EXPECT_EQ(result, SR_ERROR);
  EXPECT_EQ(error, kQVStreamErrorClosed);
}

TEST(ScriptedStreamTest, WritesAreCapturedAndCanFailOrStall) {
  ScriptedStream stream;
  size_t written = 0;
  EXPECT_EQ(stream.WriteWithTimeout("head", 4, &written, nullptr, 0, 0), SR_SUCCESS);
  EXPECT_EQ(stream.WriteAll("body", 4, &written, nullptr), SR_SUCCESS);
  EXPECT_TRUE(stream.WaitForWritten(8, kLongWaitMs));
  // Taking the bytes also empties the capture, which is why Written() further down shows "123"
  // alone.
  EXPECT_EQ(stream.TakeWritten(), "headbody");

  // Room for three bytes: of "12345" the first three are accepted and counted, and the write then
  // reports SR_BLOCK.
  stream.SetWriteCapacity(3);
  int error = 0;
  EXPECT_EQ(stream.WriteAll("12345", 5, &written, &error), SR_BLOCK);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(stream.Written(), "123");

  // The limit is lifted first, so that the scripted error and not the full stream decides the next
  // result.
  stream.SetWriteCapacity(SIZE_MAX);
  stream.SetWriteError(32);
  EXPECT_EQ(stream.WriteWithTimeout("x", 1, &written, &error, 0, 0), SR_ERROR);
  EXPECT_EQ(error, 32);
}

TEST(ScriptedStreamTest, AutoReadEventLetsEventDrivenReadersRun) {
  ScriptedStream stream;
  std::string received;
  stream.SignalEvent.connect([&](talk_base::StreamInterface*, int events, int) {
    if (!(events & talk_base::SE_READ)) return;
    char buffer[16];
    size_t read = 0;
    // Each run takes one three-byte message; the limit of 1000 microseconds keeps a handler that
    // finds too little from hanging the pushing thread.
    if (stream.ReadWithTimeout(buffer, 3, &read, nullptr, 0, 1000) == SR_SUCCESS) {
      received.append(buffer, read);
    }
  });
  // Must come before the pushes. The handler then runs within PushData, so the result can be
  // checked without waiting.
  stream.SetAutoReadEvent(true);
  stream.PushData("one");
  stream.PushData("two");
  EXPECT_EQ(received, "onetwo");
}

}  // namespace
