/*
 * Exercises file-system implementations against real temporary folders. FileSystemContract is a
 * value-parameterised suite: an Implementation entry builds the port under test over a fresh
 * folder, so a further port needs just one more entry. The tests after it pin what is specific to
 * LinuxFileSystem, such as file modes, resource limits, stale temporaries and the making of the
 * documents folder. The last ones cover the shared instance, path joining and error values.
 * Several tests change process-wide state (umask, resource limits, the shared log), so the order
 * of changing, acting and restoring inside them matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/Simulated/CapturingSystemLog.h"
#include "Platform/SystemLog.h"
#include "TempDir.h"

namespace wrenfeather::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Has to return void because it uses ASSERT_NE. On a null error that assertion leaves this helper
// only, before the pointer is read, and the calling test goes on.
void expectPOSIXError(const ErrorPtr& error, int code) {
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, kPOSIXErrorDomain);
  EXPECT_EQ(error->code, code) << error->description;
}

// The name doubles as the suffix of the generated test names, so it must be unique in the list and
// hold only letters, digits or underscores.
struct Implementation {
  const char* name;
  std::function<std::shared_ptr<FileSystem>(const std::string& documents)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Implementation. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Implementation& i, std::ostream* out) { *out << i.name; }

// The contract every FileSystem port keeps, run against each implementation over a real folder.
class FileSystemContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override { fs_ = GetParam().make(dir_.path()); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Declared before fs_ so that it is destroyed after it: the folder object outlives the fixture's
  // hold on the file system built over it.
  TempDir dir_;
  std::shared_ptr<FileSystem> fs_;
};

TEST_P(FileSystemContract, WriteReplacesTheWholeFileAndLeavesNoTemporaryFiles) {
  const std::string path = file("settings.plist");
  EXPECT_EQ(fs_->documentsDirectory(), dir_.path());
  EXPECT_FALSE(fs_->fileExists(path));
  EXPECT_EQ(fs_->readFile(path), std::nullopt);

  // The contents shrink from 27 bytes to 5 to 0. A write that reused the old file without
  // truncating it would leave the tail of the longer text behind. The empty case also shows that
  // an empty file reads as empty bytes, not as nullopt, which stands for no content at all.
  for (const auto& content :
       {std::string("a much longer first content"), std::string("short"), std::string()}) {
    ASSERT_EQ(fs_->writeFileAtomically(path, bytesOf(content)), nullptr);
    EXPECT_TRUE(fs_->fileExists(path));
    EXPECT_EQ(fs_->readFile(path), bytesOf(content));
  }
  // Listing the folder after three writes catches a leftover temporary under whatever name it was
  // given.
  EXPECT_EQ(folderEntries(dir_.path()), std::vector<std::string>{"settings.plist"});
}

TEST_P(FileSystemContract, FailedWritesReportTheCauseAndChangeNothing) {
  // The parent folder does not exist and the write must not create it: the empty listing on the
  // next line would show "missing" if it did.
  expectPOSIXError(fs_->writeFileAtomically(file("missing/x.plist"), bytesOf("x")), ENOENT);
  EXPECT_TRUE(folderEntries(dir_.path()).empty());

  ASSERT_EQ(fs_->createDirectory(file("folder")), nullptr);
  // The target name is taken by a folder, so the write cannot take its place. The listing below
  // then checks that the folder survived and that nothing was left beside it.
  expectPOSIXError(fs_->writeFileAtomically(file("folder"), bytesOf("x")), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(file("folder")));
  EXPECT_EQ(folderEntries(dir_.path()), std::vector<std::string>{"folder"});
}

TEST_P(FileSystemContract, ReadsOnlyRegularFiles) {
  ASSERT_EQ(fs_->createDirectory(file("folder")), nullptr);
  // fileExists answers true for a folder while readFile gives nullopt for it, so a nullopt read
  // does not prove that the name is free.
  EXPECT_TRUE(fs_->fileExists(file("folder")));
  EXPECT_EQ(fs_->readFile(file("folder")), std::nullopt);
  EXPECT_EQ(fs_->readFile(file("nothing")), std::nullopt);

  Bytes large(300 * 1024);
  // The byte pattern wraps modulo 256 (index 37 gives 259, stored as 3) and repeats every 256
  // bytes. A read loop that lost or doubled a piece of another length would shift the pattern and
  // fail the comparison, which a constant fill would show by its size alone.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(fs_->writeFileAtomically(file("large"), large), nullptr);
  EXPECT_EQ(fs_->readFile(file("large")), large);
}

TEST_P(FileSystemContract, MoveReplacesTheTarget) {
  ASSERT_EQ(fs_->writeFileAtomically(file("from"), bytesOf("new")), nullptr);
  ASSERT_EQ(fs_->writeFileAtomically(file("to"), bytesOf("old")), nullptr);
  ASSERT_EQ(fs_->moveFile(file("from"), file("to")), nullptr);
  EXPECT_FALSE(fs_->fileExists(file("from")));
  EXPECT_EQ(fs_->readFile(file("to")), bytesOf("new"));

  // The first move used up the source, so repeating it must fail, and must do so without having
  // removed the target first.
  expectPOSIXError(fs_->moveFile(file("from"), file("to")), ENOENT);
  EXPECT_EQ(fs_->readFile(file("to")), bytesOf("new"));
}

TEST_P(FileSystemContract, RemovesFilesAndWholeFolders) {
  ASSERT_EQ(fs_->createDirectory(file("a/b/c")), nullptr);
  ASSERT_EQ(fs_->writeFileAtomically(file("a/b/c/f"), bytesOf("x")), nullptr);
  ASSERT_EQ(fs_->writeFileAtomically(file("g"), bytesOf("x")), nullptr);

  EXPECT_EQ(fs_->removeFile(file("g")), nullptr);
  // The same call that removes a single file takes the folder "a" with three levels below it;
  // callers need not empty a folder beforehand.
  EXPECT_EQ(fs_->removeFile(file("a")), nullptr);
  EXPECT_TRUE(folderEntries(dir_.path()).empty());
  // Removal is not idempotent: a second call on the same name reports ENOENT, so a caller that
  // does not mind a missing file has to accept that code.
  expectPOSIXError(fs_->removeFile(file("g")), ENOENT);
}

TEST_P(FileSystemContract, CreatesFoldersWithParentsAndAcceptsExistingOnes) {
  EXPECT_EQ(fs_->createDirectory(file("x/y/z")), nullptr);
  EXPECT_EQ(fs_->createDirectory(file("x/y/z")), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(file("x/y/z")));

  // A regular file in the way is an error both as the final name and as a parent. Only the
  // presence of an error is part of the contract here, not its code.
  ASSERT_EQ(fs_->writeFileAtomically(file("plain"), bytesOf("x")), nullptr);
  EXPECT_NE(fs_->createDirectory(file("plain")), nullptr);
  EXPECT_NE(fs_->createDirectory(file("plain/sub")), nullptr);
}

TEST_P(FileSystemContract, CreationTimeIsWhenTheFileWasMadeAndStaysAcrossRewrites) {
  using namespace std::chrono;
  // Seconds since the Unix epoch as a double, the same unit in which creationTime is compared
  // below.
  const auto wallNow = [] {
    return duration<double>(system_clock::now().time_since_epoch()).count();
  };
  EXPECT_EQ(fs_->creationTime(file("nothing")), std::nullopt);

  const double before = wallNow();
  ASSERT_EQ(fs_->createDirectory(file("folder")), nullptr);
  const auto created = fs_->creationTime(file("folder"));
  ASSERT_TRUE(created.has_value());
  // File-system timestamps are coarser than the wall clock: allow a tick either way.
  EXPECT_GE(*created, before - 1.0);
  EXPECT_LE(*created, wallNow() + 1.0);

  // Adding an entry updates a folder's modification time. Comparing with the earlier value
  // therefore guards against an implementation that passes that time off as the creation time.
  ASSERT_EQ(fs_->writeFileAtomically(file("folder/inside"), bytesOf("x")), nullptr);
  EXPECT_EQ(fs_->creationTime(file("folder")), created) << "adding files keeps the folder's time";
}

TEST_P(FileSystemContract, ConcurrentReaderSeesOnlyWholeOldOrNewContent) {
  const std::string path = file("shared");
  // The two contents differ in both length and fill byte, so a shortened file or a mix of the two
  // equals neither of them.
  const Bytes first(200 * 1024, 'a');
  const Bytes second(100 * 1024, 'b');
  ASSERT_EQ(fs_->writeFileAtomically(path, first), nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // The reader thread only counts what it sees; the verdict is given on the test thread after
  // join().
  std::thread reader([&] {
    while (!done.load()) {
      const auto seen = fs_->readFile(path);
      // A missing file counts as torn too. Replacing by deleting first and renaming afterwards
      // would open a gap in which readFile returns nullopt.
      if (!seen || (*seen != first && *seen != second)) ++torn;
    }
  });
  // Even steps write the second content and odd steps the first. As the file starts with the
  // first, each of the 100 writes changes what is there.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(fs_->writeFileAtomically(path, i % 2 ? first : second), nullptr);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "a reader saw a missing or partly written file";
}

// The last argument turns the parameter's name into the test suffix, so failures are listed under
// "/Linux" rather than under an index.
INSTANTIATE_TEST_SUITE_P(Ports, FileSystemContract,
                         ::testing::Values(Implementation{
                             "Linux",
                             [](const std::string& documents) {
                               return std::make_shared<LinuxFileSystem>(documents);
                             }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that fails part-way (here: the file-size limit) must leave the old file as it was.
TEST(LinuxFileSystemTest, WriteFailingPartWayKeepsTheOldContent) {
  TempDir dir;
  LinuxFileSystem fs(dir.path());
  const std::string path = dir.file("settings.plist");
  ASSERT_EQ(fs.writeFileAtomically(path, bytesOf("old content")), nullptr);

  // Crossing RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write call returns EFBIG instead and the error path can be observed.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
  // again. The 65536-byte write below can get at most 4096 bytes into a file before it fails,
  // which is what makes it a partial write.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ErrorPtr error = fs.writeFileAtomically(path, Bytes(64 * 1024, 'n'));
  // Put back before the outcome is examined, so that a failed check cannot leave the rest of the
  // test program under the small limit.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

  expectPOSIXError(error, EFBIG);
  EXPECT_EQ(fs.readFile(path), bytesOf("old content"));
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.plist"});
}

// The library's files hold identifiers: owner-only whatever the umask, also when an older file
// with wider permissions is replaced. prepareOwnerOnlyFile does the same for files other code
// creates, without touching their content.
TEST(LinuxFileSystemTest, FilesAreOwnerOnlyWhateverTheUmaskOrTheOldMode) {
  TempDir dir;
  LinuxFileSystem fs(dir.path());
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so an
  // unexpected special bit would fail the comparison with 0600 as well.
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  // With the mask at 0 the process removes no permission bits, so a mode of 0600 must come from
  // the code under test. Under a mask of 077, a file asked for with 0666 would come out as 0600
  // and hide the difference.
  const mode_t savedMask = umask(0);
  const std::string written = dir.file("written");
  ASSERT_EQ(fs.writeFileAtomically(written, bytesOf("1")), nullptr);
  EXPECT_EQ(modeOf(written), 0600u);
  ASSERT_EQ(chmod(written.c_str(), 0644), 0);
  ASSERT_EQ(fs.writeFileAtomically(written, bytesOf("2")), nullptr);
  EXPECT_EQ(modeOf(written), 0600u);

  const std::string made = dir.file("made.db");
  ASSERT_EQ(fs.prepareOwnerOnlyFile(made), nullptr);
  EXPECT_EQ(modeOf(made), 0600u);
  // The prepared file exists and is empty: reading it yields empty bytes rather than nullopt.
  EXPECT_EQ(fs.readFile(made), Bytes());
  const std::string existing = dir.file("existing.db");
  { std::ofstream(existing) << "content"; }
  ASSERT_EQ(chmod(existing.c_str(), 0664), 0);
  ASSERT_EQ(fs.prepareOwnerOnlyFile(existing), nullptr);
  EXPECT_EQ(modeOf(existing), 0600u);
  EXPECT_EQ(fs.readFile(existing), bytesOf("content"));
  expectPOSIXError(fs.prepareOwnerOnlyFile(dir.path()), EISDIR);
  umask(savedMask);
}

// Reading tells a missing file from one that is there but cannot be read, with the reason.
TEST(LinuxFileSystemTest, ReadTellsMissingFromUnreadable) {
  TempDir dir;
  LinuxFileSystem fs(dir.path());
  // readFile gives nullopt both for a missing name and for a folder. readFileContents keeps the
  // two apart and carries an error for the failed case.
  EXPECT_EQ(fs.readFileContents(dir.file("none")).status, FileContents::Status::Missing);
  const FileContents folder = fs.readFileContents(dir.path());
  EXPECT_EQ(folder.status, FileContents::Status::Failed);
  expectPOSIXError(folder.error, EISDIR);

  const std::string path = dir.file("f");
  ASSERT_EQ(fs.writeFileAtomically(path, bytesOf("x")), nullptr);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> held;
  rlimit few = saved;
  // Lowering the soft limit to 64 leaves only descriptors 0 to 63, so the loop below uses up the
  // rest with few opens. The file itself is present and readable, which makes EMFILE the only
  // reason to fail.
  few.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
  const FileContents exhausted = fs.readFileContents(path);
  // The descriptors are released and the limit restored before the checks. The final readFile
  // needs a free descriptor to show that the earlier failure was temporary.
  for (int fd : held) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(exhausted.status, FileContents::Status::Failed);
  expectPOSIXError(exhausted.error, EMFILE);
  EXPECT_EQ(fs.readFile(path), bytesOf("x"));
}

// Only the temporaries of the named file go, and only files.
TEST(LinuxFileSystemTest, RemovesTheStaleTemporariesOfOneFile) {
  TempDir dir;
  LinuxFileSystem fs(dir.path());
  // A temporary is the file's name, ".tmp-" and six characters. The first two names fit; "short"
  // has five characters and "other" belongs to another file. "folder" below does have six
  // characters and is spared because it is a directory. That gives the count of 2.
  for (const char* name : {"s.plist.tmp-a1B2c3", "s.plist.tmp-ZZZZZZ", "other.tmp-a1B2c3",
                           "s.plist.tmp-short", "s.plist"}) {
    std::ofstream(dir.file(name)) << "x";
  }
  std::filesystem::create_directory(dir.file("s.plist.tmp-folder"));
  EXPECT_EQ(fs.removeStaleTemporaryFiles(dir.file("s.plist")), 2u);
  EXPECT_EQ(folderEntries(dir.path()),
            (std::vector<std::string>{"other.tmp-a1B2c3", "s.plist", "s.plist.tmp-folder",
                                      "s.plist.tmp-short"}));
}

TEST(LinuxFileSystemTest, MayHaveNoDocumentsFolder) {
  EXPECT_EQ(LinuxFileSystem(std::nullopt).documentsDirectory(), std::nullopt);
}

// A documents folder that is not there is made owner-only on first use; one that cannot be made
// is an error line in the log, not a silent failure of every later write.
TEST(LinuxFileSystemTest, MakesAMissingDocumentsFolderOwnerOnlyOrLogsWhyItCannot) {
  struct Case {
    const char* name;
    std::string folder;     // below the temporary folder
    bool createdOwnerOnly;  // else: an error line naming the folder
  };
  TempDir dir;
  // The mode 0750 differs from the 0700 given to folders the library makes, so a change to an
  // existing folder would show at the end of the test.
  ASSERT_EQ(::mkdir(dir.file("existing").c_str(), 0750), 0);
  std::ofstream(dir.file("plain-file")) << "x";
  const std::vector<Case> cases = {
      {"missing", "documents", true},
      {"missing with missing parents", "a/b/documents", true},
      {"a file where the folder should be", "plain-file", false},
      {"below a file", "plain-file/documents", false},
  };
  const mode_t oldMask = ::umask(0);
  auto log = std::make_shared<CapturingSystemLog>();
  // The capturing log takes the place of the shared one, through which LinuxFileSystem reports a
  // folder it cannot make. It is cleared for each case so that the line counts do not add up.
  SystemLog::setShared(log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    const std::string folder = dir.file(c.folder);
    LinuxFileSystem files(folder);
    EXPECT_EQ(files.documentsDirectory(), folder);
    // The second call matters most in the failing cases: exactly one line is expected afterwards,
    // so asking again must not log again. The path is returned even when the folder could not be
    // made.
    EXPECT_EQ(files.documentsDirectory(), folder);  // checked once
    if (c.createdOwnerOnly) {
      struct stat info {};
      ASSERT_EQ(::stat(folder.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      EXPECT_TRUE(log->lines().empty());
    } else {
      const auto lines = log->lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].type, LogType::Error);
      EXPECT_NE(lines[0].text.find("create the documents folder " + folder), std::string::npos)
          << lines[0].text;
    }
  }
  // A folder the host made keeps its own mode.
  log->clear();
  LinuxFileSystem existing(dir.file("existing"));
  EXPECT_EQ(existing.documentsDirectory(), dir.file("existing"));
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("existing").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  EXPECT_TRUE(log->lines().empty());
  ::umask(oldMask);
  SystemLog::setShared(nullptr);
}

TEST(FileSystemTest, SharedIsALinuxFileSystemOverTheConfiguredFolderUntilReplaced) {
  TempDir dir;
  const std::string documents = dir.file("made/on/demand");
  // The variable is set before both setShared(nullptr) and shared(), so the default instance is
  // built over this folder whichever of the two calls reads it.
  ASSERT_EQ(setenv("WF_DOCUMENTS_DIR", documents.c_str(), 1), 0);
  FileSystem::setShared(nullptr);  // null brings the default back
  const auto shared = FileSystem::shared();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->documentsDirectory(), documents);
  EXPECT_TRUE(std::filesystem::is_directory(documents));

  auto other = std::make_shared<LinuxFileSystem>(std::nullopt);
  FileSystem::setShared(other);
  EXPECT_EQ(FileSystem::shared(), other);
}

TEST(FileSystemTest, JoinPathPutsExactlyOneSlashBetween) {
  // Slashes are trimmed on both sides of the joint, so "/docs//" and "/a.plist" give
  // "/docs/a.plist". The root folder keeps its slash, an empty folder adds none so that the name
  // stays relative, and slashes inside the name are left alone.
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/docs", "a.plist", "/docs/a.plist"},
      {"/docs/", "a.plist", "/docs/a.plist"},
      {"/docs//", "/a.plist", "/docs/a.plist"},
      {"/", "a", "/a"},
      {"", "a", "a"},
      {"rel", "sub/a", "rel/sub/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
  }
}

TEST(ErrorTest, FromErrnoNamesTheContextAndTheSystemMessage) {
  const ErrorPtr error = Error::fromErrno("open /x", ENOENT);
  EXPECT_EQ(error->domain, kPOSIXErrorDomain);
  EXPECT_EQ(error->code, ENOENT);
  // The description is the context, a colon and the system's message for the code. The expected
  // text is the English one, so it holds only while the messages are not localised.
  EXPECT_EQ(error->description, "open /x: No such file or directory");
  EXPECT_TRUE(error->userInfo.is_object());
  // A null userInfo is turned into an object, so code that reads an error can look up keys without
  // testing for null first.
  EXPECT_TRUE(Error::make("d", 1, "text", nullptr)->userInfo.is_object());
}

}  // namespace
}  // namespace wrenfeather::platform
