/*
 * Loads an enciphered XML text from a container, parses it into sections and answers lookups by
 * section and attribute. Loading and parsing are separate steps: an init call or setXMLContent
 * fills xml_content_, ParseConfig then fills m_pConfig from it, and the lookups see only
 * m_pConfig. Lookups of a single value go through Attribute and Section, which check the stored
 * types. encodeWithCoder runs the loading path backwards from the kept text.
 */
#include "core/FunConfigReader.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "base/Cipher.h"
#include "base/Logging.h"
#include "core/FunConfigArchive.h"
#include "core/FunConfigXMLParser.h"

namespace {

constexpr uint8_t kZeroIv[16] = {};

// May leave partial bytes in |out| on failure, so callers must go by the result. The stat call
// turns away directories and other non-regular files before they are opened.
bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > FunConfigArchive::kMaxArchiveBytes) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  // Read one byte past the limit so that a file grown since stat is still caught.
  char chunk[64 * 1024];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
    out->append(chunk, got);
    if (out->size() > FunConfigArchive::kMaxArchiveBytes) return false;
  }
  // fread returns 0 both at the end and on an error; only ferror tells a broken-off read from a
  // complete one.
  return std::ferror(file.get()) == 0;
}

}  // namespace

bool FunConfigReader::EncipherXMLContent(std::string_view text, const std::string& key,
                                         std::string* block) {
  block->clear();
  if (key.size() != kFunConfigKeyLength || text.find('\0') != std::string_view::npos) return false;
  std::string plain(text);
  // The zero byte marks the end of the text for DecipherXMLContent. It counts towards the padding:
  // 14 characters plus it make 15 and fill one 16-byte block, 15 plus it make 16 and take two.
  plain.push_back('\0');
  return talk_base::Aes128CbcEncrypt(key, talk_base::ByteView(kZeroIv, sizeof(kZeroIv)), plain,
                                     block);
}

bool FunConfigReader::DecipherXMLContent(talk_base::ByteView block, const std::string& key,
                                         std::string* text) {
  text->clear();
  if (key.size() != kFunConfigKeyLength) return false;
  std::string plain;
  if (!talk_base::Aes128CbcDecrypt(key, talk_base::ByteView(kZeroIv, sizeof(kZeroIv)), block,
                                   &plain))
    return false;
  const size_t end = plain.find('\0');
  if (end == std::string::npos) return false;
  plain.resize(end);
  *text = std::move(plain);
  return true;
}

bool FunConfigReader::initWithCoder(talk_base::ByteView archive, const std::string& key) {
  // Cleared before any check, so a failed load cannot leave the text or sections of an earlier
  // one.
  xml_content_.reset();
  m_pConfig.clear();
  if (key.size() != kFunConfigKeyLength) {
    LOG(LS_ERROR) << "Feature-set key must be " << kFunConfigKeyLength << " bytes long";
    return false;
  }
  std::string block;
  if (!FunConfigArchive::Read(archive, &block)) return false;
  std::string text;
  if (!DecipherXMLContent(block, key, &text)) {
    LOG(LS_WARNING) << "Feature-set archive: XMLContent does not decipher with the key in force";
    return false;
  }
  xml_content_ = std::move(text);
  return true;
}

bool FunConfigReader::initWithContentsOfFile(const std::string& path, const std::string& key) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    // initWithCoder is not reached on this path, so its clearing is repeated here.
    xml_content_.reset();
    m_pConfig.clear();
    LOG(LS_WARNING) << "Feature-set file " << path << " cannot be read or is too large";
    return false;
  }
  return initWithCoder(bytes, key);
}

bool FunConfigReader::encodeWithCoder(std::string* archive, const std::string& key) const {
  archive->clear();
  std::string block;
  // The test of xml_content_ comes first because dereferencing an empty optional is undefined.
  if (!xml_content_ || !EncipherXMLContent(*xml_content_, key, &block)) {
    LOG(LS_ERROR) << "Feature-set archive: no text to write, a zero byte in it, or a bad key";
    return false;
  }
  return FunConfigArchive::Write(block, archive);
}

// Sections parsed from an earlier text stay visible until ParseConfig runs.
void FunConfigReader::setXMLContent(std::string_view text) { xml_content_ = std::string(text); }

bool FunConfigReader::ParseConfig() {
  m_pConfig.clear();
  if (!xml_content_) return false;
  FunConfigXMLParser parser;
  // The parser writes straight into m_pConfig, which is why sections read before an error remain.
  return parser.Parse(&m_pConfig, xml_content_->data(), xml_content_->size());
}

// The pointer leads into m_pConfig and is good only until the sections are next cleared or parsed
// again.
const Map* FunConfigReader::Section(const std::string& section) const {
  auto it = m_pConfig.find(section);
  if (it == m_pConfig.end() || it->second.GetType() != OT_MAP) return nullptr;
  return &it->second.ToMap();
}

const QVObj* FunConfigReader::Attribute(const std::string& attribute,
                                        const std::string& section) const {
  const Map* values = Section(section);
  if (values == nullptr) return nullptr;
  auto it = values->find(attribute);
  if (it == values->end() || it->second.GetType() != OT_STR) return nullptr;
  return &it->second;
}

bool FunConfigReader::isSectionExist(const std::string& section) const {
  return Section(section) != nullptr;
}

bool FunConfigReader::isAttributeExistInSection(const std::string& attribute,
                                                const std::string& section) const {
  return Attribute(attribute, section) != nullptr;
}

int FunConfigReader::IntValueForAttribute(const std::string& attribute,
                                          const std::string& section, int def) const {
  const QVObj* value = Attribute(attribute, section);
  // |def| stands in for a missing attribute only, not for text that is no number. The cast makes
  // 4294967295 come out as -1.
  return value != nullptr ? static_cast<int>(value->ParseUInt32()) : def;
}

bool FunConfigReader::boolValueForAttribute(const std::string& attribute,
                                            const std::string& section, bool def) const {
  const QVObj* value = Attribute(attribute, section);
  return value != nullptr ? value->ParseBool() : def;
}

std::string FunConfigReader::stringForAttribute(const std::string& attribute,
                                                const std::string& section,
                                                const std::string& def) const {
  const QVObj* value = Attribute(attribute, section);
  return value != nullptr ? value->ToString() : def;
}

// Takes the section first, unlike the lookups above; both parameters are strings, so a swap would
// still compile.
std::optional<std::string> FunConfigReader::stringForAttributeName(
    const std::string& section, const std::string& value) const {
  const Map* values = Section(section);
  if (values == nullptr) return std::nullopt;
  for (const auto& [name, text] : *values) {
    if (text.GetType() == OT_STR && text.ToString() == value) return name;
  }
  return std::string();
}

std::optional<std::map<std::string, std::string>> FunConfigReader::stringForSection(
    const std::string& section) const {
  const Map* values = Section(section);
  if (values == nullptr) return std::nullopt;
  std::map<std::string, std::string> result;
  for (const auto& [name, text] : *values) {
    if (text.GetType() == OT_STR) result.emplace(name, text.ToString());
  }
  return result;
}
