#include "Platform/FileSystem.h"

#include <cstdlib>
#include <utility>

#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/SharedPort.h"

namespace wrenfeather::platform {

namespace {

// The default documents folder: $WF_DOCUMENTS_DIR when set, else
// $XDG_DATA_HOME/wrenfeather/Documents, else ~/.local/share/wrenfeather/Documents. It is created
// when first used; when it cannot be made the application has no documents folder.
std::optional<std::string> defaultDocumentsFolder() {
  std::string folder;
  const char* explicitFolder = std::getenv("WF_DOCUMENTS_DIR");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (explicitFolder && *explicitFolder) {
    folder = explicitFolder;
  } else if (dataHome && *dataHome == '/') {
    folder = joinPath(joinPath(dataHome, "wrenfeather"), "Documents");
  } else if (home && *home == '/') {
    folder = joinPath(joinPath(home, ".local/share/wrenfeather"), "Documents");
  } else {
    return std::nullopt;
  }
  // The port creates it (owner-only) on first use, and logs when it cannot.
  return folder;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> FileSystem::readFile(const std::string& path) const {
  FileContents contents = readFileContents(path);
  if (!contents.read()) return std::nullopt;
  // A member of a local is not moved implicitly on return; without the move the bytes would be
  // copied.
  return std::move(contents.bytes);
}

std::shared_ptr<FileSystem> FileSystem::shared() {
  return SharedPort<FileSystem>::instance().get(
      [] { return std::make_shared<LinuxFileSystem>(defaultDocumentsFolder()); });
}

void FileSystem::setShared(std::shared_ptr<FileSystem> fileSystem) {
  SharedPort<FileSystem>::instance().set(std::move(fileSystem));
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // Stopping at 1 keeps the root folder "/" from becoming empty.
  std::size_t end = folder.size();
  while (end > 1 && folder[end - 1] == '/') --end;
  std::size_t begin = 0;
  while (begin < name.size() && name[begin] == '/') ++begin;
  std::string joined = folder.substr(0, end);
  // "/a//" and "/b" give "/a/b", while "/" and "b" give "/b", as the root already ends in a slash.
  if (joined != "/") joined += '/';
  joined.append(name, begin, std::string::npos);
  return joined;
}

}  // namespace wrenfeather::platform
