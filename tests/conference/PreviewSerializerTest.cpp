// The preview framing against a data service that records every packet, takes as
// much of each as a test tells it and reports its events when the test says so:
// golden packets, partial takes, failures and what comes after them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "conference/PreviewSerializer.h"
#include "services/DataService.h"
#include "services/QVDataHandler.h"
#include "support/conference/RecordingDataService.h"
#include "support/conference/ThreadTasks.h"

namespace preview_serializer_test {

using qvtest::ThreadTasks;
using SerializerDataService = qvtest::RecordingDataService;

std::vector<uint8_t> Picture(uint32_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::vector<uint8_t> LengthBytes(uint64_t length) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[7 - i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

// A serializer bound on an owner thread of its own; the test plays the data
// service's thread (events from the test thread are posted to the owner) or the
// owner's own (events given there directly).
class PreviewSerializerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(owner_.Start()); }
  void TearDown() override {
    EXPECT_TRUE(tasks_.Run(&owner_, [this] { serializer_.reset(); }));
    owner_.Stop();
  }
  // A fresh serializer and data service for the next case of a table.
  void Reset() {
    ASSERT_TRUE(tasks_.Run(&owner_, [this] { serializer_.reset(); }));
    data_ = std::make_unique<SerializerDataService>();
    done_ = errors_ = 0;
    error_code_ = -1;
  }

  // Binds toward ticket 9 in exchange 3 and sends a malloc'd copy of |picture|;
  // answers Send's answer. On a negative answer the copy is freed here (the caller
  // keeps it), so ASan catches a serializer that freed it too.
  int Start(const std::vector<uint8_t>& picture) {
    int answer = 0;
    EXPECT_TRUE(tasks_.Run(&owner_, [&] {
      serializer_ = std::make_unique<PreviewSerializer>();
      serializer_->SignalDone.connect([this](PreviewSerializer*) { ++done_; });
      serializer_->SignalError.connect([this](PreviewSerializer*, int code) {
        ++errors_;
        error_code_ = code;
      });
      ASSERT_EQ(serializer_->Bind(data_.get(), 9, 3, true, &owner_),
                static_cast<int>(SerializerDataService::kTicket));
      auto* block = static_cast<unsigned char*>(std::malloc(picture.size() + 1));
      if (!picture.empty()) std::memcpy(block, picture.data(), picture.size());
      answer = serializer_->Send(block, static_cast<uint32_t>(picture.size()));
      if (answer < 0) std::free(block);
    }));
    return answer;
  }
  // A sent (or error) event from the data service's thread, then a barrier.
  void Event(int event = QVDataHandler::kEventSent, int result = 1) {
    serializer_->OnDataEvent(SerializerDataService::kTicket, event, nullptr, 0, result);
    ASSERT_TRUE(tasks_.Flush(&owner_));
  }
  // The same event given on the owner thread.
  void EventOnOwner(int event, int result) {
    ASSERT_TRUE(tasks_.Run(&owner_, [&] {
      serializer_->OnDataEvent(SerializerDataService::kTicket, event, nullptr, 0, result);
    }));
  }
  // Sent events until the serializer ends (bounded by the packets a picture needs).
  void SendAll() {
    for (int i = 0; i < 64 && State() != PreviewSerializer::kFinished &&
                    State() != PreviewSerializer::kFailed;
         ++i) {
      Event();
    }
  }
  int32_t State() {
    int32_t state = -1;
    EXPECT_TRUE(tasks_.Run(&owner_, [&] { state = serializer_->GetSendState(); }));
    return state;
  }
  std::vector<size_t> OfferedSizes() {
    std::vector<size_t> sizes;
    for (const auto& packet : data_->Packets()) sizes.push_back(packet.offered.size());
    return sizes;
  }
  // The bytes the service took after the length packet.
  std::vector<uint8_t> TakenBody() {
    std::vector<uint8_t> body;
    auto packets = data_->Packets();
    for (size_t i = 1; i < packets.size(); ++i) {
      if (packets[i].answer <= 0) continue;
      body.insert(body.end(), packets[i].offered.begin(),
                  packets[i].offered.begin() + packets[i].answer);
    }
    return body;
  }

  talk_base::Thread owner_;
  ThreadTasks tasks_;
  std::unique_ptr<SerializerDataService> data_ = std::make_unique<SerializerDataService>();
  std::unique_ptr<PreviewSerializer> serializer_;
  // Written on the owner thread, read after a barrier.
  int done_ = 0;
  int errors_ = 0;
  int error_code_ = -1;
};

struct GoldenCase {
  const char* label;
  uint32_t length;
  std::vector<int> takes;       // scripted answers, the length packet's first
  std::vector<size_t> offered;  // sizes offered to Send, the length packet first
};

TEST_F(PreviewSerializerTest, GoldenPacketsOnePacketInFlight) {
  const int all = SerializerDataService::kAll;
  const GoldenCase cases[] = {
      {"100000 bytes", 100000, {}, {8, 32768, 32768, 32768, 1696}},
      {"0x8000 bytes", 0x8000, {}, {8, 32768}},
      {"0x8001 bytes", 0x8001, {}, {8, 32768, 1}},
      {"0 bytes", 0, {}, {8}},
      // A piece taken in part is finished before the next is read.
      {"partial take", 40000, {all, 10000, all, all}, {8, 32768, 22768, 7232}},
      {"two partial takes", 0x8000, {all, 100, 200, all}, {8, 32768, 32668, 32468}},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    data_->Script(c.takes);
    const std::vector<uint8_t> picture = Picture(c.length);
    ASSERT_EQ(Start(picture), 8);
    EXPECT_EQ(data_->Remote(), 9u);
    EXPECT_EQ(data_->Exchange(), 3u);
    // Nothing but the length until the service reports it sent.
    ASSERT_EQ(data_->Packets().size(), 1u);
    EXPECT_EQ(data_->Packets()[0].offered, LengthBytes(c.length));
    // Each sent event lets exactly one more packet out.
    for (size_t n = 2; n <= c.offered.size(); ++n) {
      Event();
      EXPECT_EQ(data_->Packets().size(), n);
    }
    EXPECT_EQ(done_, 0);
    Event();
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(State(), PreviewSerializer::kFinished);
    EXPECT_EQ(OfferedSizes(), c.offered);
    EXPECT_EQ(TakenBody(), picture);
    // Events after the end change nothing.
    Event();
    EventOnOwner(QVDataHandler::kEventError, 0);
    EXPECT_EQ(data_->Packets().size(), c.offered.size());
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(errors_, 0);
  }
}

TEST_F(PreviewSerializerTest, GoldenLengthBytes) {
  EXPECT_EQ(LengthBytes(100000), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x01, 0x86, 0xA0}));
  EXPECT_EQ(LengthBytes(0x8001), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x80, 0x01}));
  ASSERT_EQ(Start(Picture(100000)), 8);
  EXPECT_EQ(data_->Packets()[0].offered,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x01, 0x86, 0xA0}));
}

struct FailureCase {
  const char* label;
  std::vector<int> takes;
  // How the failure comes: 'E' an error event from the service's thread after two
  // pieces, 'W' a write error inside the third piece's Send, 'R' a refused piece.
  char how;
  int code;
};

// A failure ends the sending for good: one SignalError, the picture released, and
// later events neither send nor signal (a released picture read again shows in
// ASan).
TEST_F(PreviewSerializerTest, FailureIsTerminal) {
  const int all = SerializerDataService::kAll;
  const FailureCase cases[] = {
      {"error event", {}, 'E', 3},
      {"write error", {all, all, all, SerializerDataService::kWriteError}, 'W', 0},
      {"refused piece", {all, all, all, -1}, 'R', 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    data_->Script(c.takes);
    ASSERT_EQ(Start(Picture(100000)), 8);
    Event();
    Event();
    ASSERT_EQ(data_->Packets().size(), 3u);
    if (c.how == 'E') {
      Event(QVDataHandler::kEventError, c.code);
    } else {
      Event();
      ASSERT_EQ(data_->Packets().size(), 4u);
    }
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(error_code_, c.code);
    EXPECT_EQ(State(), PreviewSerializer::kFailed);
    const size_t sent = data_->Packets().size();
    for (int i = 0; i < 4; ++i) Event();
    EventOnOwner(QVDataHandler::kEventSent, 1);
    Event(QVDataHandler::kEventError, 5);
    EXPECT_EQ(data_->Packets().size(), sent);
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(done_, 0);
  }
}

// A length packet that is refused, fails or goes out in part answers negative and
// leaves the picture with the caller (freed by the test: a serializer that freed
// it too shows in ASan); nothing is signalled and no event sends more.
TEST_F(PreviewSerializerTest, AFailedLengthPacketLeavesThePictureWithTheCaller) {
  const std::vector<int> firsts = {-1, SerializerDataService::kWriteError, 5};
  for (int first : firsts) {
    SCOPED_TRACE(first);
    Reset();
    data_->Script({first});
    EXPECT_LT(Start(Picture(5000)), 0);
    EXPECT_EQ(State(), PreviewSerializer::kFailed);
    Event();
    Event();
    EXPECT_EQ(data_->Packets().size(), 1u);
    EXPECT_EQ(errors_, 0);
    EXPECT_EQ(done_, 0);
  }
}

// Deleting the serializer closes its ticket, also midway.
TEST_F(PreviewSerializerTest, DeletionClosesTheTicket) {
  ASSERT_EQ(Start(Picture(70000)), 8);
  Event();
  EXPECT_TRUE(data_->Closed().empty());
  ASSERT_TRUE(tasks_.Run(&owner_, [this] { serializer_.reset(); }));
  EXPECT_EQ(data_->Closed(), std::vector<unsigned>{SerializerDataService::kTicket});
}

}  // namespace preview_serializer_test
