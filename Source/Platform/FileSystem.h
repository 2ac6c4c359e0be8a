#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Platform/Error.h>

namespace platform {

// Files in the application's documents folder. Thread-safe; writes to one path are not
// serialised by the port (callers that share a file lock around it).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The documents folder, or nullopt when the application has none.
  virtual std::optional<std::string> documentsDirectory() const = 0;

  // Writes `bytes` to `path` as a whole new file: a temporary file beside it, fsync, rename over
  // the old one. A reader sees either the old or the new content, also after a crash.
  [[nodiscard]] virtual ErrorPtr writeFileAtomically(const std::string& path,
                                                     const std::vector<std::uint8_t>& bytes) = 0;
  virtual std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) const = 0;
  virtual bool fileExists(const std::string& path) const = 0;
  [[nodiscard]] virtual ErrorPtr removeFile(const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to`.
  [[nodiscard]] virtual ErrorPtr moveFile(const std::string& from, const std::string& to) = 0;
  [[nodiscard]] virtual ErrorPtr createDirectory(const std::string& path) = 0;
  // Creation time of a file or folder in seconds since 1970, or nullopt when unreadable.
  virtual std::optional<double> creationTime(const std::string& path) const = 0;

  static std::shared_ptr<FileSystem> shared();
  static void setShared(std::shared_ptr<FileSystem> fileSystem);
};

// Joins a folder and a file name with one "/".
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace platform
