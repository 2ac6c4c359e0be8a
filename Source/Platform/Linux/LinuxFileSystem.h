#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <wrenfeather/Platform/FileSystem.h>

namespace wrenfeather::platform {

// Files on the local POSIX file system. Paths are used as given (absolute paths expected).
// Errors are Error::fromErrno values (domain kPOSIXErrorDomain, code errno). Thread-safe: its only
// mutable state is the one-time creation of the documents folder.
class LinuxFileSystem final : public FileSystem {
 public:
  // The durable steps of writeFileAtomically, in the order they happen.
  enum class WriteStep { CreatedTemporary, WroteTemporary, SyncedTemporary, Renamed, SyncedFolder };
  // Told of each step once it is done, on the writing thread, with the temporary file's path and
  // the target's. Returning false stops the write there, as a power cut would: nothing is
  // cleaned up and the write reports EIO. For fault-injection tests; hosts pass none.
  using WriteStepObserver =
      std::function<bool(WriteStep step, const std::string& temporary, const std::string& path)>;

  // `documentsFolder`: the application's documents folder, nullopt for none.
  explicit LinuxFileSystem(std::optional<std::string> documentsFolder,
                           WriteStepObserver observer = nullptr);

  // On the first call a missing documents folder is created (0700, with any missing parents);
  // when that fails, or the path is not a folder, an error line goes to the unified log
  // (SystemLog::shared()) and the folder is still returned, so each write reports its cause.
  std::optional<std::string> documentsDirectory() const override;
  // Temporary file "<path>.tmp-XXXXXX" beside `path` (0600), write, fsync, rename over `path`,
  // fsync of the folder.
  [[nodiscard]] ErrorPtr writeFileAtomically(const std::string& path,
                                             const std::vector<std::uint8_t>& bytes) override;
  // Missing only for ENOENT; a folder or other non-regular file is Failed.
  FileContents readFileContents(const std::string& path) const override;
  bool fileExists(const std::string& path) const override;
  // Removes a file, or a folder with everything in it.
  [[nodiscard]] ErrorPtr removeFile(const std::string& path) override;
  [[nodiscard]] ErrorPtr moveFile(const std::string& from, const std::string& to) override;
  // Creates the folder and any missing parents; an existing folder is no error.
  [[nodiscard]] ErrorPtr createDirectory(const std::string& path) override;
  // The birth time where the file system records it (statx), else the earlier of the
  // modification and status-change times.
  std::optional<double> creationTime(const std::string& path) const override;
  [[nodiscard]] ErrorPtr prepareOwnerOnlyFile(const std::string& path) override;
  // Removes regular files named "<name of path>.tmp-" plus six characters in its folder.
  std::size_t removeStaleTemporaryFiles(const std::string& path) override;

 private:
  std::optional<std::string> documentsFolder_;
  WriteStepObserver observer_;
  mutable std::once_flag documentsFolderChecked_;
};

}  // namespace wrenfeather::platform
