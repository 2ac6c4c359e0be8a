#include "Platform/Linux/LinuxFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace platform {

namespace {

std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes the descriptor on every exit path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Returns 0, or errno of a failed close (which may report a deferred write error).
  int close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

double toSeconds(long long sec, long long nsec) {
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

}  // namespace

LinuxFileSystem::LinuxFileSystem(std::optional<std::string> documentsFolder)
    : documentsFolder_(std::move(documentsFolder)) {}

std::optional<std::string> LinuxFileSystem::documentsDirectory() const { return documentsFolder_; }

ErrorPtr LinuxFileSystem::writeFileAtomically(const std::string& path,
                                              const std::vector<std::uint8_t>& bytes) {
  const std::string folder = parentFolder(path);
  std::string temp = path + ".tmp-XXXXXX";
  FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Error::fromErrno("create temporary file for " + path, errno);

  auto fail = [&](const std::string& step, int err) {
    fd.close();
    ::unlink(temp.c_str());
    return Error::fromErrno(step + " " + path, err);
  };
  // mkstemp makes the file 0600; keep an existing file's mode, else use the usual 0644.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd.get(), mode) != 0) return fail("set mode of", errno);
  if (int err = writeAll(fd.get(), bytes.data(), bytes.size())) return fail("write", err);
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (int err = fd.close()) return fail("close", err);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("replace", errno);

  // The rename itself is durable only once the folder is synced.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error::fromErrno("open folder of " + path, errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) {
    return Error::fromErrno("sync folder of " + path, errno);
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> LinuxFileSystem::readFile(const std::string& path) const {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

bool LinuxFileSystem::fileExists(const std::string& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

ErrorPtr LinuxFileSystem::removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return nullptr;
  const int err = errno;
  if (err != EISDIR && err != EPERM) return Error::fromErrno("remove " + path, err);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Error::fromErrno("remove " + path, err);
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error::fromErrno("remove " + path, ec.value());
  return nullptr;
}

ErrorPtr LinuxFileSystem::moveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error::fromErrno("move " + from + " to " + to, errno);
  }
  return nullptr;
}

ErrorPtr LinuxFileSystem::createDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::fromErrno("create folder " + path, ec.value());
  if (!std::filesystem::is_directory(path, ec)) {
    return Error::fromErrno("create folder " + path, ec ? ec.value() : ENOTDIR);
  }
  return nullptr;
}

std::optional<double> LinuxFileSystem::creationTime(const std::string& path) const {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_CTIME, &info) == 0) {
    if (info.stx_mask & STATX_BTIME)
      return toSeconds(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    return std::min(toSeconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec),
                    toSeconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec));
  }
  if (errno != ENOSYS) return std::nullopt;
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) return std::nullopt;
  return std::min(toSeconds(old.st_mtim.tv_sec, old.st_mtim.tv_nsec),
                  toSeconds(old.st_ctim.tv_sec, old.st_ctim.tv_nsec));
}

}  // namespace platform
