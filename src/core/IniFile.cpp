#include "core/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Check.h"
#include "base/Logging.h"

// Outside the anonymous namespace: IniFile below has a field of this type.
enum IniMode { kModeWrite = 0, kModeAppend = 1, kModeRead = 2 };

namespace {

constexpr size_t kReadBlock = 5120;
constexpr unsigned char kEndOfData = 26;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// ASCII only: names must compare the same whatever the process locale is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsLineEnd(unsigned char c) { return c == 10 || c == 13 || c == 12; }

uint32_t HashName(std::string_view name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) {
    crc = kCrcTable[(crc ^ static_cast<unsigned char>(Lower(c))) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Strip(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsWhite(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && IsWhite(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

// Bytes that would end the line or the data if written into the file.
bool HasBreakingByte(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (IsLineEnd(u) || u == kEndOfData || u == 0) return true;
  }
  return false;
}

// A heading name reads back as written unless it holds "]" or breaks the line.
bool IsWritableHeadingName(std::string_view name) {
  return name.size() <= kIniMaxNameLength && !HasBreakingByte(name) &&
         name.find(']') == std::string_view::npos;
}

// A key line is read as a heading when it starts with "[", loses a leading "]",
// and ends its name at the first "=".
bool IsWritableKeyName(std::string_view name) {
  return !name.empty() && name.size() <= kIniMaxNameLength && !HasBreakingByte(name) &&
         name.front() != '[' && name.front() != ']' && name.find('=') == std::string_view::npos;
}

bool WriteAt(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ReadAt(int fd, char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // the index points past the working copy's end
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// "config.cfg" -> "config.cf~"; a name already ending in "~" gets a second one so
// that the working copy never is the real file.
std::string WorkingCopyName(const std::string& name) {
  std::string work = name;
  if (work.back() == '~') {
    work.push_back('~');
  } else {
    work.back() = '~';
  }
  return work;
}

}  // namespace

struct IniKey {
  std::string name;
  uint32_t hash = 0;
  uint64_t valueOffset = 0;  // in the working copy, the byte after the "="
  uint64_t valueLength = 0;  // up to, not including, the line end
};

struct IniHeading {
  std::string name;  // empty for the unnamed heading
  uint32_t hash = 0;
  std::vector<std::unique_ptr<IniKey>> keys;  // in the order first met
  std::unordered_multimap<uint32_t, IniKey*> keyIndex;
  IniKey* selectedKey = nullptr;  // one of keys, the pending key, or none
};

struct IniFile {
  std::string name;
  std::string workName;  // empty in read mode (anonymous working copy)
  int work = -1;
  uint64_t workSize = 0;
  IniMode mode = kModeRead;
  bool changed = false;
  // The unnamed heading, when it exists, is first; named ones follow in the order
  // first met.
  std::vector<std::unique_ptr<IniHeading>> headings;
  std::unordered_multimap<uint32_t, IniHeading*> headingIndex;
  size_t records = 0;                 // headings plus keys, bounded by kIniMaxRecords
  IniHeading* selected = nullptr;     // a heading, the pending heading, or none
  std::optional<std::string> announced;  // heading whose line the last write appended
  IniHeading pendingHeading;
  IniKey pendingKey;
};

namespace {

IniHeading* FindHeadingByName(IniFile* f, std::string_view name) {
  auto [it, end] = f->headingIndex.equal_range(HashName(name));
  for (; it != end; ++it) {
    if (EqualNoCase(it->second->name, name)) return it->second;
  }
  return nullptr;
}

IniKey* FindKeyByName(IniHeading* h, std::string_view name) {
  auto [it, end] = h->keyIndex.equal_range(HashName(name));
  for (; it != end; ++it) {
    if (EqualNoCase(it->second->name, name)) return it->second;
  }
  return nullptr;
}

// Finds or creates; a repeated heading merges into the first and keeps its first
// spelling. Null when the index is full.
IniHeading* AddHeading(IniFile* f, std::string_view name) {
  if (IniHeading* h = FindHeadingByName(f, name)) return h;
  if (f->records >= kIniMaxRecords) return nullptr;
  auto h = std::make_unique<IniHeading>();
  h->name.assign(name);
  h->hash = HashName(name);
  IniHeading* raw = h.get();
  if (name.empty()) {
    f->headings.insert(f->headings.begin(), std::move(h));
  } else {
    f->headings.push_back(std::move(h));
  }
  f->headingIndex.emplace(raw->hash, raw);
  ++f->records;
  return raw;
}

// Finds or appends; a found key keeps its place and takes this spelling. Null when
// the index is full.
IniKey* AddKey(IniFile* f, IniHeading* h, std::string_view name) {
  if (IniKey* k = FindKeyByName(h, name)) {
    k->name.assign(name);
    return k;
  }
  if (f->records >= kIniMaxRecords) return nullptr;
  auto k = std::make_unique<IniKey>();
  k->name.assign(name);
  k->hash = HashName(name);
  IniKey* raw = k.get();
  h->keys.push_back(std::move(k));
  h->keyIndex.emplace(raw->hash, raw);
  ++f->records;
  return raw;
}

// The line scanner. Fed the file's bytes in order with their offsets (equal in the
// file and the working copy, as everything before a byte 26 is copied).
class IniScanner {
 public:
  explicit IniScanner(IniFile* f) : f_(f) {}

  // False when the index is full.
  bool Feed(const char* data, size_t size, uint64_t base) {
    for (size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      const uint64_t pos = base + i;
      if (IsLineEnd(c)) {
        EndLine(pos);
        continue;
      }
      switch (state_) {
        case State::kLineStart:
          if (IsWhite(c) || c == ']') break;
          name_.clear();
          if (c == '[') {
            state_ = State::kHeading;
          } else if (c == '=') {
            state_ = State::kSkip;  // a value without a key
          } else {
            name_.push_back(static_cast<char>(c));
            state_ = State::kKey;
          }
          break;
        case State::kHeading:
          if (c == ']') {
            state_ = State::kSkip;  // the rest of the line is ignored
            std::string_view name = Strip(name_);
            if (name.size() > kIniMaxNameLength) {
              NoteOverlong();
              break;
            }
            current_ = AddHeading(f_, name);
            if (!current_) return false;
          } else {
            Collect(c);
          }
          break;
        case State::kKey:
          if (c == '=') {
            state_ = State::kSkip;
            std::string_view name = Strip(name_);
            if (name.size() > kIniMaxNameLength) {
              NoteOverlong();
              break;
            }
            if (!current_) current_ = AddHeading(f_, "");
            if (!current_) return false;
            IniKey* key = AddKey(f_, current_, name);
            if (!key) return false;
            key->valueOffset = pos + 1;
            key->valueLength = 0;
            valueKey_ = key;
            state_ = State::kValue;
          } else {
            Collect(c);
          }
          break;
        case State::kValue:
        case State::kSkip:
          break;
      }
    }
    return true;
  }

  void End(uint64_t end) { EndLine(end); }

 private:
  enum class State { kLineStart, kHeading, kKey, kValue, kSkip };

  void EndLine(uint64_t pos) {
    if (state_ == State::kValue) valueKey_->valueLength = pos - valueKey_->valueOffset;
    valueKey_ = nullptr;
    state_ = State::kLineStart;
  }

  // Surrounding blanks still count against the bound here, so that a name at the
  // limit may be padded; past twice the limit the line cannot name anything.
  void Collect(unsigned char c) {
    if (name_.size() >= 2 * kIniMaxNameLength) {
      NoteOverlong();
      state_ = State::kSkip;
      return;
    }
    name_.push_back(static_cast<char>(c));
  }

  void NoteOverlong() {
    if (!warned_) LOG(LS_WARNING) << "INI file " << f_->name << ": overlong name ignored";
    warned_ = true;
  }

  IniFile* f_;
  State state_ = State::kLineStart;
  std::string name_;
  IniHeading* current_ = nullptr;
  IniKey* valueKey_ = nullptr;
  bool warned_ = false;
};

// Copies the real file into the working copy and indexes it. False on a byte 0
// before the end of the data, a file over the size or record bounds, or I/O failure.
bool ScanFile(IniFile* f, int real) {
  IniScanner scanner(f);
  std::vector<char> block(kReadBlock);
  uint64_t total = 0;
  bool ended = false;
  while (!ended) {
    const ssize_t n = read(real, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG_ERRNO(LS_WARNING) << "read " << f->name;
      return false;
    }
    if (n == 0) break;
    size_t used = static_cast<size_t>(n);
    for (size_t i = 0; i < used; ++i) {
      if (static_cast<unsigned char>(block[i]) == kEndOfData) {
        used = i;
        ended = true;
        break;
      }
      if (block[i] == 0) {
        LOG(LS_WARNING) << "INI file " << f->name << " holds a zero byte";
        return false;
      }
    }
    if (total + used > kIniMaxFileBytes) {
      LOG(LS_WARNING) << "INI file is too large";
      return false;
    }
    if (!WriteAt(f->work, block.data(), used, total)) {
      LOG_ERRNO(LS_WARNING) << "write " << (f->workName.empty() ? "working copy" : f->workName);
      return false;
    }
    if (!scanner.Feed(block.data(), used, total)) {
      LOG(LS_WARNING) << "INI file " << f->name << " has too many headings and keys";
      return false;
    }
    total += used;
  }
  scanner.End(total);
  f->workSize = total;
  return true;
}

bool OpenWorkingCopy(IniFile* f) {
  if (f->mode == kModeRead) {
    FILE* tmp = std::tmpfile();
    if (!tmp) {
      LOG_ERRNO(LS_WARNING) << "tmpfile";
      return false;
    }
    f->work = fcntl(fileno(tmp), F_DUPFD_CLOEXEC, 0);
    std::fclose(tmp);
    if (f->work < 0) {
      LOG_ERRNO(LS_WARNING) << "dup";
      return false;
    }
    return true;
  }
  f->workName = WorkingCopyName(f->name);
  // A fresh file: truncating whatever lies under that name would write through a
  // planted link into some other file. The unlink fails harmlessly when there is
  // nothing to remove; O_EXCL then refuses whatever could not be removed.
  unlink(f->workName.c_str());
  f->work = open(f->workName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (f->work < 0) {
    LOG_ERRNO(LS_WARNING) << "open " << f->workName;
    return false;
  }
  return true;
}

// Closes the working copy and removes it, unless another handle has replaced the
// file under that name meanwhile.
void DiscardWorkingCopy(IniFile* f) {
  if (f->work < 0) return;
  if (!f->workName.empty()) {
    struct stat mine {};
    struct stat named {};
    if (fstat(f->work, &mine) == 0 && stat(f->workName.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      unlink(f->workName.c_str());
    }
  }
  close(f->work);
  f->work = -1;
}

// The value as ini_readValue gives it, whole.
bool ReadStrippedValue(IniFile* f, const IniKey* k, std::string* out) {
  out->resize(static_cast<size_t>(k->valueLength));
  if (!ReadAt(f->work, out->data(), out->size(), k->valueOffset)) return false;
  std::string_view stripped = Strip(*out);
  *out = std::string(stripped);
  return true;
}

// Rewrites the real file from the index. The new text is composed before the file
// is truncated, so a failed read of the working copy leaves the file as it was.
int WriteBack(IniFile* f) {
  std::string text;
  std::string value;
  for (const auto& h : f->headings) {
    if (!h->name.empty()) {
      text += '[';
      text += h->name;
      text += "]\n";
    }
    size_t width = 0;
    if (!h->keys.empty()) {
      size_t sum = 0;
      for (const auto& k : h->keys) sum += k->name.size();
      const size_t average = sum / h->keys.size();
      width = average;
      for (const auto& k : h->keys) {
        if (k->name.size() < average + 10) width = std::max(width, k->name.size());
      }
    }
    for (const auto& k : h->keys) {
      if (!ReadStrippedValue(f, k.get(), &value)) {
        LOG_ERRNO(LS_WARNING) << "read " << f->workName;
        return -1;
      }
      text += k->name;
      if (k->name.size() < width) text.append(width - k->name.size(), ' ');
      text += '=';
      text += value;
      text += '\n';
    }
    text += '\n';
  }

  // Non-blocking, so that a FIFO put in the file's place cannot hang us.
  const int fd = open(f->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    LOG_ERRNO(LS_WARNING) << "open " << f->name;
    return -1;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    LOG(LS_WARNING) << f->name << " is not a regular file";
  } else if (!WriteAt(fd, text.data(), text.size(), 0)) {
    LOG_ERRNO(LS_WARNING) << "write " << f->name;
    ok = false;
  } else if (fsync(fd) != 0 && errno != EINVAL) {
    // The dongle may be pulled right after the close; report what did not land.
    LOG_ERRNO(LS_WARNING) << "fsync " << f->name;
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    LOG_ERRNO(LS_WARNING) << "close " << f->name;
    ok = false;
  }
  return ok ? 0 : -1;
}

}  // namespace

uint32_t ini_hashName(const char* name) { return name ? HashName(name) : 0; }

IniFile* ini_openFile(const char* name, const char* mode) {
  if (!mode || !name || name[0] == '\0') return nullptr;
  IniMode m;
  if (std::strcmp(mode, "w") == 0) {
    m = kModeWrite;
  } else if (std::strcmp(mode, "a") == 0) {
    m = kModeAppend;
  } else if (std::strcmp(mode, "r") == 0) {
    m = kModeRead;
  } else {
    return nullptr;
  }
  auto f = std::make_unique<IniFile>();
  f->name = name;
  f->mode = m;

  // Non-blocking, so that a FIFO or device in the file's place cannot hang the open;
  // anything but a regular file is refused below.
  int real = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (real < 0) {
    if (errno != ENOENT || m != kModeWrite) {
      LOG_ERRNO(LS_VERBOSE) << "open " << name;
      return nullptr;
    }
    const int created = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (created < 0) {
      LOG_ERRNO(LS_WARNING) << "create " << name;
      return nullptr;
    }
    close(created);
  } else {
    struct stat st {};
    if (fstat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
      LOG(LS_WARNING) << name << " is not a regular file";
      close(real);
      return nullptr;
    }
  }

  if (!OpenWorkingCopy(f.get())) {
    if (real >= 0) close(real);
    return nullptr;
  }
  if (real >= 0) {
    const bool ok = ScanFile(f.get(), real);
    close(real);
    if (!ok) {
      DiscardWorkingCopy(f.get());
      return nullptr;
    }
  }
  return f.release();
}

int ini_findHeading(IniFile* f, const char* name) {
  if (!f) return -1;
  if (!name) {
    f->selected = nullptr;
    return -1;
  }
  if (IniHeading* h = FindHeadingByName(f, name)) {
    f->selected = h;
    h->selectedKey = nullptr;
    return 0;
  }
  f->pendingHeading.name = name;
  f->pendingHeading.selectedKey = nullptr;
  f->selected = &f->pendingHeading;
  return -1;
}

int ini_findKey(IniFile* f, const char* name) {
  if (!f || !f->selected) return -1;
  IniHeading* h = f->selected;
  if (!name) {
    h->selectedKey = nullptr;
    return -1;
  }
  if (h != &f->pendingHeading) {
    if (IniKey* k = FindKeyByName(h, name)) {
      h->selectedKey = k;
      return 0;
    }
  }
  f->pendingKey.name = name;
  h->selectedKey = &f->pendingKey;
  return -1;
}

int ini_readValue(IniFile* f, char* buffer, size_t size) {
  if (!f || !buffer || size == 0) return -1;
  IniHeading* h = f->selected;
  if (!h || h == &f->pendingHeading) return -1;
  const IniKey* k = h->selectedKey;
  if (!k || k == &f->pendingKey) return -1;
  const size_t count = static_cast<size_t>(
      std::min<uint64_t>({k->valueLength, size - 1, static_cast<uint64_t>(INT_MAX)}));
  if (!ReadAt(f->work, buffer, count, k->valueOffset)) {
    LOG_ERRNO(LS_WARNING) << "read working copy of " << f->name;
    return -1;
  }
  buffer[count] = '\0';
  const std::string_view stripped = Strip(std::string_view(buffer, count));
  std::memmove(buffer, stripped.data(), stripped.size());
  buffer[stripped.size()] = '\0';
  return static_cast<int>(count);
}

int ini_writeValue(IniFile* f, const char* text) {
  if (!f || !text || f->mode == kModeRead) return -1;
  IniHeading* h = f->selected;
  if (!h || !h->selectedKey) return -1;
  // Copies: the pending records' names may be the source.
  const std::string headingName(Strip(h->name));
  const std::string keyName(Strip(h->selectedKey->name));
  const std::string_view value(text);
  if (!IsWritableHeadingName(headingName) || !IsWritableKeyName(keyName) ||
      HasBreakingByte(value)) {
    LOG(LS_WARNING) << "INI write refused: a name or value would not read back as written";
    return -1;
  }

  const bool announce = !(f->announced && EqualNoCase(*f->announced, headingName));
  IniHeading* target = FindHeadingByName(f, headingName);
  const size_t added = (target ? 0 : 1) + (target && FindKeyByName(target, keyName) ? 0 : 1);
  if (f->records + added > kIniMaxRecords) return -1;

  std::string chunk;
  if (announce) {
    chunk += "\n[";
    chunk += headingName;
    chunk += "]\n";
  }
  chunk += keyName;
  chunk += '=';
  const uint64_t valueOffset = f->workSize + chunk.size();
  chunk += value;
  chunk += '\n';
  // The index changes only once the bytes are in the working copy.
  if (!WriteAt(f->work, chunk.data(), chunk.size(), f->workSize)) {
    LOG_ERRNO(LS_WARNING) << "write " << f->workName;
    return -1;
  }
  f->workSize += chunk.size();

  if (!target) target = AddHeading(f, headingName);
  QV_CHECK(target);  // room was checked above
  IniKey* key = AddKey(f, target, keyName);
  QV_CHECK(key);
  key->valueOffset = valueOffset;
  key->valueLength = value.size();
  target->selectedKey = key;
  f->selected = target;
  if (announce) f->announced = headingName;
  f->changed = true;
  return 0;
}

int ini_flushFile(IniFile* f) {
  if (!f) return -1;
  return f->changed ? WriteBack(f) : 0;
}

int ini_closeFile(IniFile* f) {
  if (!f) return -1;
  if (f->changed && WriteBack(f) != 0) return -1;
  DiscardWorkingCopy(f);
  delete f;
  return 0;
}
