/*
 * Implements file operations with POSIX calls and turns each failure into an error value carrying
 * errno and the path. Writes go to a temporary file beside the target that is synced and then
 * renamed over it, so a reader opening the path finds either the old contents or the complete new
 * ones. A write that is cut short can leave its temporary file behind, and
 * removeStaleTemporaryFiles() finds it later by the same naming pattern. Descriptors are owned by
 * a small guard class, so early returns do not leak them.
 */
#include "Platform/Linux/LinuxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "Platform/SystemLog.h"

namespace wrenfeather::platform {

namespace {

// Temporary files are the target's name, this suffix and six characters of mkstemp's.
constexpr const char* kTemporarySuffix = ".tmp-";

// Works on the text alone: "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes the descriptor on every exit path.
class FileDescriptor {
 public:
  // Takes ownership of fd. A negative value from a failed open is accepted, and close() then does
  // nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Returns 0, or errno of a failed close (which may report a deferred write error).
  int close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    // Cleared even when close fails: Linux has released the number by then, and closing it again
    // could hit a descriptor another thread has just been given. It also makes the destructor
    // harmless after an explicit close().
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

// Returns 0 or an errno. One write may take fewer bytes than asked, so the loop advances by what
// was written; a call interrupted by a signal before writing anything is repeated.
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

// Creates `folder` and its missing parents, each 0700 (the umask can only narrow that). Returns
// 0 or the errno of the step that failed; an existing non-folder is ENOTDIR.
int createOwnerOnlyFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::string parent = parentFolder(folder);
  // The recursion ends at an existing ancestor, or at "." or "/", which are not created. For
  // "/a/b/c" with just "/a" present it makes "/a/b", then "/a/b/c".
  if (parent != folder && parent != "." && parent != "/") {
    if (int err = createOwnerOnlyFolder(parent)) return err;
  }
  // EEXIST is no failure, since another thread or process may have made the folder after the first
  // stat. The second stat then settles whether it really is a folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  if (::stat(folder.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

double toSeconds(long long sec, long long nsec) {
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

}  // namespace

LinuxFileSystem::LinuxFileSystem(std::optional<std::string> documentsFolder,
                                 WriteStepObserver observer)
    : documentsFolder_(std::move(documentsFolder)), observer_(std::move(observer)) {}

std::optional<std::string> LinuxFileSystem::documentsDirectory() const {
  // Concurrent first callers wait here until the attempt is over. A failed attempt also counts as
  // done, so it is logged once and not repeated by later calls.
  std::call_once(documentsFolderChecked_, [this] {
    if (!documentsFolder_ || documentsFolder_->empty()) return;
    // Without this line a host learns of a folder it cannot have only from each failed write.
    if (int err = createOwnerOnlyFolder(*documentsFolder_)) {
      SystemLog::shared()->unifiedLog(
          LogType::Error, "com.wrenfeather.sdk", "WF",
          Error::fromErrno("create the documents folder " + *documentsFolder_, err)->description);
    }
  });
  return documentsFolder_;
}

ErrorPtr LinuxFileSystem::writeFileAtomically(const std::string& path,
                                              const std::vector<std::uint8_t>& bytes) {
  const std::string folder = parentFolder(path);
  // mkostemp writes the chosen characters over the six X's, so temp holds the real name from then
  // on. Staying in the target's folder keeps both names on one file system, which rename requires.
  std::string temp = path + kTemporarySuffix + "XXXXXX";
  FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Error::fromErrno("create temporary file for " + path, errno);

  // err is passed by value, so the caller's errno is copied before close and unlink can overwrite
  // it.
  auto fail = [&](const std::string& step, int err) {
    fd.close();
    ::unlink(temp.c_str());
    return Error::fromErrno(step + " " + path, err);
  };
  auto cut = [&](WriteStep step) { return observer_ && !observer_(step, temp, path); };
  auto cutError = [&] { return Error::fromErrno("write " + path + " (cut by the observer)", EIO); };
  if (cut(WriteStep::CreatedTemporary)) return cutError();
  // mkstemp already asks for 0600; say it outright, whatever the umask and the old file's mode.
  if (::fchmod(fd.get(), kOwnerOnlyFileMode) != 0) return fail("set mode of", errno);
  if (int err = writeAll(fd.get(), bytes.data(), bytes.size())) return fail("write", err);
  if (cut(WriteStep::WroteTemporary)) return cutError();
  // Without this sync a power cut after the rename can leave the new name on empty data.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (cut(WriteStep::SyncedTemporary)) return cutError();
  // Closed explicitly before the rename, because an error reported here must still leave the old
  // file in place.
  if (int err = fd.close()) return fail("close", err);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error::fromErrno("replace " + path, err);
  }
  if (cut(WriteStep::Renamed)) return cutError();

  // The rename itself is durable only once the folder is synced.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new contents are already under the target's name here, so an error from this point on
  // means their durability is unconfirmed, not that the old file is still there.
  if (dir.get() < 0) return Error::fromErrno("open folder of " + path, errno);
  // fsync gives EINVAL for a descriptor that does not support syncing; that is accepted, as the
  // file's own data is synced already.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) {
    return Error::fromErrno("sync folder of " + path, errno);
  }
  if (cut(WriteStep::SyncedFolder)) return cutError();
  return nullptr;
}

FileContents LinuxFileSystem::readFileContents(const std::string& path) const {
  FileContents result;
  // Drops bytes read so far, so a failed result never carries partial contents. It moves result
  // out, so each use must return at once.
  auto failed = [&](const std::string& step, int err) {
    result.status = FileContents::Status::Failed;
    result.bytes.clear();
    result.error = Error::fromErrno(step + " " + path, err);
    return std::move(result);
  };
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) {
      result.status = FileContents::Status::Missing;
      result.error = Error::fromErrno("open " + path, err);
      return result;
    }
    return failed("open", err);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed("read", errno);
  // Opening a folder read-only succeeds on Linux, so the kind of file has to be checked here.
  if (!S_ISREG(info.st_mode)) return failed("read", S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  try {
    // The size is just a hint for the allocation. The loop reads until end of file, so a file that
    // grows or shrinks meanwhile, or reports size 0, is still read to its end.
    result.bytes.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return failed("read", errno);
      }
      if (got == 0) break;
      result.bytes.insert(result.bytes.end(), buffer, buffer + got);
    }
  } catch (const std::bad_alloc&) {
    return failed("read", ENOMEM);
  }
  result.status = FileContents::Status::Read;
  return result;
}

bool LinuxFileSystem::fileExists(const std::string& path) const {
  struct stat info {};
  // Follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
  // examined.
  return ::stat(path.c_str(), &info) == 0;
}

ErrorPtr LinuxFileSystem::removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return nullptr;
  const int err = errno;
  // unlink refuses a folder with EISDIR on Linux and EPERM by POSIX; other errors are final.
  if (err != EISDIR && err != EPERM) return Error::fromErrno("remove " + path, err);
  struct stat info {};
  // lstat does not follow links, so the recursive removal below starts just for a real folder.
  // Otherwise the error from unlink is the one reported.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Error::fromErrno("remove " + path, err);
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error::fromErrno("remove " + path, ec.value());
  return nullptr;
}

ErrorPtr LinuxFileSystem::moveFile(const std::string& from, const std::string& to) {
  // An existing file at the destination is replaced. A move to another file system fails with
  // EXDEV, as nothing is copied.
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

ErrorPtr LinuxFileSystem::prepareOwnerOnlyFile(const std::string& path) {
  // Without O_TRUNC an existing file keeps its contents. O_NOFOLLOW makes the open fail when the
  // last part of the path is a symbolic link, so the mode of a link's target is not changed.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(kOwnerOnlyFileMode)));
  if (fd.get() < 0) return Error::fromErrno("create " + path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::fromErrno("inspect " + path, errno);
  if (!S_ISREG(info.st_mode)) return Error::fromErrno("inspect " + path, EINVAL);
  const mode_t mode = info.st_mode & 07777;
  // Clears the group and other bits and keeps the owner's: 0644 becomes 0600, while 0400 is left
  // alone without a call.
  if ((mode & 077) != 0 && ::fchmod(fd.get(), mode & ~static_cast<mode_t>(077)) != 0) {
    return Error::fromErrno("set mode of " + path, errno);
  }
  return nullptr;
}

// Returns how many files were removed, 0 also when the folder cannot be opened. The temporary file
// of a write in progress matches too, so call this while no write to path is running.
std::size_t LinuxFileSystem::removeStaleTemporaryFiles(const std::string& path) {
  const std::string folder = parentFolder(path);
  const std::size_t slash = path.find_last_of('/');
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporarySuffix;
  // Names are gathered first and removed after the folder is closed, so the listing is not changed
  // while it is being read.
  std::vector<std::string> stale;
  {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
      // For "/d/a.json" the prefix is "a.json.tmp-": "a.json.tmp-Ab12Cd" matches, "a.json.tmp-old"
      // does not.
      const std::string name = entry->d_name;
      // Exactly what mkstemp makes of the prefix: six more characters.
      if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
        stale.push_back(joinPath(folder, name));
      }
    }
    ::closedir(dir);
  }
  std::size_t removed = 0;
  for (const auto& file : stale) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(file.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

std::optional<double> LinuxFileSystem::creationTime(const std::string& path) const {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_CTIME, &info) == 0) {
    // statx can succeed without a birth time; the mask tells whether the field was filled in.
    if (info.stx_mask & STATX_BTIME)
      return toSeconds(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    // A later chmod moves the status-change time but not the modification time: with 100 and 250
    // seconds the answer is 100.
    return std::min(toSeconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec),
                    toSeconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec));
  }
  // ENOSYS means the kernel has no statx, so plain stat is tried. Other errors, such as a missing
  // file, give nullopt.
  if (errno != ENOSYS) return std::nullopt;
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) return std::nullopt;
  return std::min(toSeconds(old.st_mtim.tv_sec, old.st_mtim.tv_nsec),
                  toSeconds(old.st_ctim.tv_sec, old.st_ctim.tv_nsec));
}

}  // namespace wrenfeather::platform
