// qvpackres: packs a plain XML resource source into the enciphered feature-set
// container, or prints the XML text of a container.
//
//   qvpackres <in.xml> <out.dat>     the XML must parse as a feature-set document
//   qvpackres --unpack <in.dat>      writes the XML text to standard output
//
// The key is FunConfigKey(): the built-in one, or QV_FUNCONFIG_KEY when set.
// Exit status: 0 done, 1 failed, 2 usage.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/FunConfigArchive.h"
#include "core/FunConfigReader.h"

namespace {

int Usage() {
  std::cerr << "usage: qvpackres <in.xml> <out.dat>\n"
               "       qvpackres --unpack <in.dat>\n";
  return 2;
}

bool ReadSource(const std::string& path, std::string* text) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > FunConfigArchive::kMaxArchiveBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes beside the target and renames, so a failed run never leaves a partial
// file for the build to take as up to date.
bool WriteAtomically(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::remove(temp.c_str());
  return !ec;
}

int Pack(const std::string& in_path, const std::string& out_path) {
  std::string text;
  if (!ReadSource(in_path, &text)) {
    std::cerr << "qvpackres: cannot read " << in_path << "\n";
    return 1;
  }
  FunConfigReader reader;
  reader.setXMLContent(text);
  if (!reader.ParseConfig()) {
    std::cerr << "qvpackres: " << in_path << " is not a well-formed qvfunconfig document\n";
    return 1;
  }
  std::string archive;
  if (!reader.encodeWithCoder(&archive)) {
    std::cerr << "qvpackres: cannot pack " << in_path << "\n";
    return 1;
  }
  if (!WriteAtomically(out_path, archive)) {
    std::cerr << "qvpackres: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

int Unpack(const std::string& in_path) {
  FunConfigReader reader;
  if (!reader.initWithContentsOfFile(in_path)) {
    std::cerr << "qvpackres: cannot unpack " << in_path << "\n";
    return 1;
  }
  const std::string text = *reader.XMLContent();
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string first = argv[1];
  if (first == "--unpack") return Unpack(argv[2]);
  if (!first.empty() && first[0] == '-') return Usage();
  return Pack(first, argv[2]);
}
