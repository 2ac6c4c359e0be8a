#pragma once

#include <optional>
#include <string>

#include <wrenfeather/Platform/FileSystem.h>

namespace platform {

// Files on the local POSIX file system. Paths are used as given (absolute paths expected).
// Errors are Error::fromErrno values (domain kPOSIXErrorDomain, code errno). Thread-safe: holds
// no mutable state.
class LinuxFileSystem final : public FileSystem {
 public:
  // `documentsFolder`: the application's documents folder, nullopt for none. Not created here.
  explicit LinuxFileSystem(std::optional<std::string> documentsFolder);

  std::optional<std::string> documentsDirectory() const override;
  // Temporary file beside `path`, write, fsync, rename over `path`, fsync of the folder.
  [[nodiscard]] ErrorPtr writeFileAtomically(const std::string& path,
                                             const std::vector<std::uint8_t>& bytes) override;
  std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) const override;
  bool fileExists(const std::string& path) const override;
  // Removes a file, or a folder with everything in it.
  [[nodiscard]] ErrorPtr removeFile(const std::string& path) override;
  [[nodiscard]] ErrorPtr moveFile(const std::string& from, const std::string& to) override;
  // Creates the folder and any missing parents; an existing folder is no error.
  [[nodiscard]] ErrorPtr createDirectory(const std::string& path) override;
  // The birth time where the file system records it (statx), else the earlier of the
  // modification and status-change times.
  std::optional<double> creationTime(const std::string& path) const override;

 private:
  std::optional<std::string> documentsFolder_;
};

}  // namespace platform
