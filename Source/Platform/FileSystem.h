#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wrenfeather/Platform/Error.h>

namespace wrenfeather::platform {

// Mode of every file the port creates: the library's files hold identifiers and the push token.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;

// What reading a whole file gave. A file that is missing is not a failure to read it: callers
// may start afresh on Missing, but must keep a file they could not read (Failed) untouched.
struct FileContents {
  enum class Status { Read, Missing, Failed };
  Status status = Status::Missing;
  std::vector<std::uint8_t> bytes;  // the file's bytes when Read
  ErrorPtr error;                   // the reason when Failed (Error::fromErrno for the Linux port)

  bool read() const { return status == Status::Read; }
};

// Files in the application's documents folder. Thread-safe; writes to one path are not
// serialised by the port (callers that share a file lock around it).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The documents folder, or nullopt when the application has none.
  virtual std::optional<std::string> documentsDirectory() const = 0;

  // Writes `bytes` to `path` as a whole new file: a temporary file beside it, fsync, rename over
  // the old one. A reader sees either the old or the new content, also after a crash or a power
  // cut. The file is owner-only (kOwnerOnlyFileMode), also when it replaces one with another
  // mode. On failure the old file is left as it was and no temporary file remains.
  [[nodiscard]] virtual ErrorPtr writeFileAtomically(const std::string& path,
                                                     const std::vector<std::uint8_t>& bytes) = 0;
  // Reads the whole regular file at `path`: Read with its bytes, Missing when nothing is there,
  // Failed with the reason otherwise (no permission, no descriptors left, I/O error, a folder).
  virtual FileContents readFileContents(const std::string& path) const = 0;
  // The bytes when the file could be read, nullopt when it is missing or unreadable.
  std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) const;
  virtual bool fileExists(const std::string& path) const = 0;
  [[nodiscard]] virtual ErrorPtr removeFile(const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to`.
  [[nodiscard]] virtual ErrorPtr moveFile(const std::string& from, const std::string& to) = 0;
  [[nodiscard]] virtual ErrorPtr createDirectory(const std::string& path) = 0;
  // Creation time of a file or folder in seconds since 1970, or nullopt when unreadable.
  virtual std::optional<double> creationTime(const std::string& path) const = 0;

  // For files written by others than writeFileAtomically (a database engine, say): makes `path`
  // an owner-only regular file before they open it, creating it empty when missing and taking
  // the group and other permissions off an existing one. The content is never changed.
  [[nodiscard]] virtual ErrorPtr prepareOwnerOnlyFile(const std::string& path) = 0;
  // Removes the temporary files that writers of `path` killed mid-write left beside it.
  // REQUIRES: nothing is writing `path` meanwhile (call it before the first write of a process).
  // Returns how many were removed.
  virtual std::size_t removeStaleTemporaryFiles(const std::string& path) = 0;

  static std::shared_ptr<FileSystem> shared();
  static void setShared(std::shared_ptr<FileSystem> fileSystem);
};

// Forwards every call to another file system; a test double or fault injector overrides only
// what it changes. The target must outlive nothing: it is held by this wrapper.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(std::shared_ptr<FileSystem> target) : target_(std::move(target)) {}

  std::optional<std::string> documentsDirectory() const override {
    return target_->documentsDirectory();
  }
  [[nodiscard]] ErrorPtr writeFileAtomically(const std::string& path,
                                             const std::vector<std::uint8_t>& bytes) override {
    return target_->writeFileAtomically(path, bytes);
  }
  FileContents readFileContents(const std::string& path) const override {
    return target_->readFileContents(path);
  }
  bool fileExists(const std::string& path) const override { return target_->fileExists(path); }
  [[nodiscard]] ErrorPtr removeFile(const std::string& path) override {
    return target_->removeFile(path);
  }
  [[nodiscard]] ErrorPtr moveFile(const std::string& from, const std::string& to) override {
    return target_->moveFile(from, to);
  }
  [[nodiscard]] ErrorPtr createDirectory(const std::string& path) override {
    return target_->createDirectory(path);
  }
  std::optional<double> creationTime(const std::string& path) const override {
    return target_->creationTime(path);
  }
  [[nodiscard]] ErrorPtr prepareOwnerOnlyFile(const std::string& path) override {
    return target_->prepareOwnerOnlyFile(path);
  }
  std::size_t removeStaleTemporaryFiles(const std::string& path) override {
    return target_->removeStaleTemporaryFiles(path);
  }

  const std::shared_ptr<FileSystem>& target() const { return target_; }

 private:
  std::shared_ptr<FileSystem> target_;
};

// Joins a folder and a file name with one "/".
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace wrenfeather::platform
