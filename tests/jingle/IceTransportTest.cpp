/*
 * Gives an ICE transport remote descriptions with one defect each and expects a refusal, then
 * expects the same transport to take the unspoiled description. Each case is a name and a function
 * that spoils one thing in a good description, so a refusal can be put down to that change alone.
 * The transport is made, used and destroyed on a worker thread; the fixture passes tasks to it and
 * reads the result from a captured local.
 */
#include "jingle/IceTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/jingle/JingleTestOptions.h"

namespace qvtest {
namespace {

using qvjingle::CandidateInfo;
using qvjingle::ContentTransport;
using qvjingle::IceTransport;
using qvjingle::TransportInfo;

// What a well-formed peer sends for the two-component "video" content. The
// candidates point at the discard port of the loopback address: no test listens there.
TransportInfo GoodVideoInfo() {
  TransportInfo info;
  info.content = "video";
  // Four characters here and 22 in the password are the shortest that ICE allows, so the "Short"
  // cases fail by a single character.
  info.ufrag = "Ab+/";
  info.pwd = std::string(22, 'p');
  for (int component : {1, 2}) {
    CandidateInfo candidate;
    candidate.component = component;
    candidate.foundation = "1";
    // Component 1 gets 2130706430 and component 2 gets 2130706429, so the first ranks higher.
    candidate.priority = 2130706431u - static_cast<uint32_t>(component);
    candidate.address = "127.0.0.1";
    candidate.port = 9;
    candidate.type = "host";
    info.candidates.push_back(candidate);
  }
  return info;
}

// |name| becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct RemoteInfoCase {
  const char* name;
  std::function<void(TransportInfo*)> spoil;
};

class IceTransportRemoteInfoTest : public ::testing::TestWithParam<RemoteInfoCase> {
 protected:
  void SetUp() override {
    worker_.Start();
    OnWorker([&] {
      transport_ = std::make_unique<IceTransport>(&worker_, JingleTestOptions(), true);
      // Two channel names make two components, numbered from 1; this is why 0 and 3 are the bad
      // numbers below.
      ASSERT_TRUE(transport_->AddContent("video", ContentTransport::Plain({"video_rtp", "video_rtcp"})));
    });
  }
  void TearDown() override {
    // Released on the worker while it still runs; left to the destructor, it would be released on
    // the test's thread.
    OnWorker([&] { transport_.reset(); });
  }
  void OnWorker(const std::function<void()>& task) { tasks_.Invoke(&worker_, task); }
  bool SetRemote(const TransportInfo& info) {
    bool ok = false;
    OnWorker([&] { ok = transport_->SetRemoteInfo(info); });
    return ok;
  }

  // Destroyed after the worker has stopped.
  qvjingle::TaskHandler tasks_;
  qvjingle::JingleWorkerThread worker_;
  std::unique_ptr<IceTransport> transport_;
};

TEST_P(IceTransportRemoteInfoTest, MalformedInfoIsRefusedAndAGoodOneTaken) {
  TransportInfo bad = GoodVideoInfo();
  GetParam().spoil(&bad);
  EXPECT_FALSE(SetRemote(bad));
  // Uses the transport that has just refused, so a refusal must leave nothing behind that blocks a
  // good description.
  EXPECT_TRUE(SetRemote(GoodVideoInfo()));
}

INSTANTIATE_TEST_SUITE_P(
    Peer, IceTransportRemoteInfoTest,
    ::testing::Values(
        RemoteInfoCase{"UnknownContent", [](TransportInfo* i) { i->content = "nothing"; }},
        RemoteInfoCase{"ShortUfrag", [](TransportInfo* i) { i->ufrag = "abc"; }},
        RemoteInfoCase{"ShortPassword", [](TransportInfo* i) { i->pwd = std::string(21, 'p'); }},
        RemoteInfoCase{"LongPassword", [](TransportInfo* i) { i->pwd = std::string(257, 'p'); }},
        RemoteInfoCase{"UfragOutsideIceChars", [](TransportInfo* i) { i->ufrag = "ab cd"; }},
        RemoteInfoCase{"ComponentZero", [](TransportInfo* i) { i->candidates[0].component = 0; }},
        RemoteInfoCase{"ComponentPastTheStream", [](TransportInfo* i) { i->candidates[1].component = 3; }},
        RemoteInfoCase{"SeventeenCandidatesOnOneComponent",
                       [](TransportInfo* i) {
                         CandidateInfo extra = i->candidates[0];
                         // Sixteen copies with ports 10 to 25 join the original on port 9, which
                         // makes 17 different candidates on component 1; component 2 keeps its
                         // one.
                         for (int n = 0; n < 16; ++n) {
                           extra.port = static_cast<uint16_t>(10 + n);
                           i->candidates.push_back(extra);
                         }
                       }},
        RemoteInfoCase{"HostNameForAnAddress", [](TransportInfo* i) { i->candidates[0].address = "localhost"; }},
        RemoteInfoCase{"PortZero", [](TransportInfo* i) { i->candidates[0].port = 0; }},
        RemoteInfoCase{"UnknownType", [](TransportInfo* i) { i->candidates[0].type = "bogus"; }},
        RemoteInfoCase{"TcpCandidate", [](TransportInfo* i) { i->candidates[0].protocol = "tcp"; }},
        RemoteInfoCase{"EmptyFoundation", [](TransportInfo* i) { i->candidates[0].foundation.clear(); }},
        RemoteInfoCase{"LongFoundation",
                       [](TransportInfo* i) { i->candidates[0].foundation = std::string(33, 'f'); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
