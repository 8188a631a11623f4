/*
 * Spreads one stream call over a list of member streams. The read and write methods differ in the
 * lambda they hand to FanOut, which walks m_Members in order under m_Mutex, calls the lambda on
 * members not yet failed and folds their outcomes into one. The failed flag is set there and
 * nowhere cleared, so a member that drops out stays out. The group cuts members out through
 * RemoveMember and DetachGroup, which wait for that same mutex.
 */
#include "lan/QVLanUnicastStream.h"

#include <cstring>

#include "base/Logging.h"
#include "lan/QVLanUnicastGroup.h"

QVLanUnicastStream::QVLanUnicastStream(QVLanUnicastGroup* group,
                                       const std::vector<Member>& members)
    : m_pGroup(group) {
  for (const Member& member : members) m_Members.push_back(Entry{member.key, member.stream, false});
}

QVLanUnicastStream::~QVLanUnicastStream() {
  QVLanUnicastGroup* group = nullptr;
  {
    // Copied out under the lock because DetachGroup may null the pointer from another thread.
    std::lock_guard<std::mutex> lock(m_Mutex);
    group = m_pGroup;
  }
  // The group's lock comes before ours: never taken under it.
  if (group != nullptr) group->RemoveFanOut(this);
}

// GetLiveCount locks m_Mutex itself; holding it here as well would deadlock, as std::mutex is not
// recursive.
talk_base::StreamState QVLanUnicastStream::GetState() const {
  return GetLiveCount() > 0 ? talk_base::SS_OPEN : talk_base::SS_CLOSED;
}

size_t QVLanUnicastStream::GetLiveCount() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  size_t live = 0;
  for (const Entry& entry : m_Members) live += entry.failed ? 0 : 1;
  return live;
}

// With members A, B and C, if A fails, B moves 100 bytes and C 80, the caller gets SR_SUCCESS, a
// count of 100 and error 0; A's error code goes to the log alone. The mutex is held across the
// member calls, so a slow member delays Close, GetState and RemoveMember too.
talk_base::StreamResult QVLanUnicastStream::FanOut(const Call& call, void* readBuffer,
                                                   size_t length, size_t* count, int* error) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  bool answered = false;
  size_t firstCount = 0;
  // Scratch space for members after the first answer; it stays empty for writes, which pass a null
  // readBuffer.
  std::vector<uint8_t> own;
  if (readBuffer != nullptr) own.resize(length);
  for (Entry& entry : m_Members) {
    if (entry.failed) continue;
    size_t moved = 0;
    int memberError = 0;
    // Until a member has succeeded the target is the caller's buffer, so the next member reads
    // over whatever a failed one left there. Later members cannot disturb the first answer.
    void* target = readBuffer == nullptr ? nullptr : (answered ? own.data() : readBuffer);
    const talk_base::StreamResult result = call(entry.stream, target, &moved, &memberError);
    if (result != talk_base::SR_SUCCESS) {
      LOG(LS_WARNING) << "QVLanUnicastStream: member " << entry.key << " failed (result "
                      << result << ", error " << memberError << "): closed and skipped";
      entry.stream->Close();
      entry.failed = true;
      continue;
    }
    if (!answered) {
      answered = true;
      firstCount = moved;
    }
  }
  if (!answered) {
    if (count != nullptr) *count = 0;
    if (error != nullptr) *error = kQVStreamErrorClosed;
    return talk_base::SR_ERROR;
  }
  if (count != nullptr) *count = firstCount;
  if (error != nullptr) *error = 0;
  return talk_base::SR_SUCCESS;
}

talk_base::StreamResult QVLanUnicastStream::Read(void* buffer, size_t length, size_t* read,
                                                 int* error) {
  return FanOut(
      [length](QVStream* stream, void* target, size_t* moved, int* e) {
        return stream->Read(target, length, moved, e);
      },
      buffer, length, read, error);
}

talk_base::StreamResult QVLanUnicastStream::Write(const void* data, size_t length, size_t* written,
                                                  int* error) {
  return FanOut(
      [data, length](QVStream* stream, void*, size_t* moved, int* e) {
        return stream->Write(data, length, moved, e);
      },
      nullptr, length, written, error);
}

void QVLanUnicastStream::Close() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (Entry& entry : m_Members) entry.stream->Close();
}

talk_base::StreamResult QVLanUnicastStream::ReadWithTimeout(void* buffer, size_t length,
                                                            size_t* read, int* error, int seconds,
                                                            int microseconds) {
  return FanOut(
      [=](QVStream* stream, void* target, size_t* moved, int* e) {
        return stream->ReadWithTimeout(target, length, moved, e, seconds, microseconds);
      },
      buffer, length, read, error);
}

talk_base::StreamResult QVLanUnicastStream::WriteWithTimeout(const void* data, size_t length,
                                                             size_t* written, int* error,
                                                             int seconds, int) {
  return FanOut(
      [=](QVStream* stream, void*, size_t* moved, int* e) {
        return stream->WriteWithTimeout(data, length, moved, e, seconds, 0);
      },
      nullptr, length, written, error);
}

talk_base::StreamResult QVLanUnicastStream::ReadAll(void* buffer, size_t length, size_t* read,
                                                    int* error, int tries, int, int) {
  return FanOut(
      [=](QVStream* stream, void* target, size_t* moved, int* e) {
        return stream->ReadAll(target, length, moved, e, tries, 0, 0);
      },
      buffer, length, read, error);
}

talk_base::StreamResult QVLanUnicastStream::WriteAll(const void* data, size_t length,
                                                     size_t* written, int* error) {
  return FanOut(
      [=](QVStream* stream, void*, size_t* moved, int* e) {
        return stream->WriteAll(data, length, moved, e);
      },
      nullptr, length, written, error);
}

void QVLanUnicastStream::RemoveMember(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // erase invalidates the iterator, so the loop goes on from the one it returns; the scan runs to
  // the end and takes duplicates of the key too.
  for (auto it = m_Members.begin(); it != m_Members.end();) {
    it = it->key == key ? m_Members.erase(it) : it + 1;
  }
}

// With the list empty, later reads and writes answer SR_ERROR with kQVStreamErrorClosed; with the
// pointer null, the destructor skips RemoveFanOut.
void QVLanUnicastStream::DetachGroup() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Members.clear();
  m_pGroup = nullptr;
}
