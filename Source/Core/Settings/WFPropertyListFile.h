#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Platform/Error.h"
#include "Platform/Mutex.h"
#include "Platform/PropertyList.h"

namespace wrenfeather::platform {
class FileSystem;
}

namespace wrenfeather {

// One property-list file of a store in the documents folder: its path, its load, the clean-up of
// temporaries left by writers killed mid-write, what happens to a file that was read but holds no
// value of the expected root, the atomic whole-file write and the ERROR lines when writing starts
// and stops failing.
//
// Storage faults never cost a stored file. A file that cannot be read is left as it is and never
// written in this process. A file that was read but is no property list of the expected root is
// moved aside as "<name>.corrupt" before anything is written; when even that fails the file is
// kept and never written. Without a file system or a documents folder every write is skipped.
//
// Writing, without a disk flush under the owner's lock: the owner encodes its state and stage()s
// the bytes under its own data lock, so the states are numbered (generations) in the order of its
// changes; it then releases that lock and calls flush(), which writes the newest staged state. A
// state staged while another is being written replaces any older one still waiting, so an older
// state is never written after a newer one and nothing staged is lost: when flush() returns, the
// file holds the state staged before the call or a newer one, unless writing failed (logged).
//
// Threads: load(), read(), flush(), write() and writeBytes() are serialised on the file's own
// write lock, which is held across the file I/O; stage(), holds() and writable() take only a
// short lock of their own and may be called under the owner's lock. encode() is the owner's to
// serialise (under its data lock). Lock order: the owner's data lock and the write lock are never
// held together by the owner (flush() is called after releasing the data lock); the staging lock
// is taken last, under either, and held for no I/O. The ERROR lines are logged under the write
// lock, so they come in the order of the writes.
class PropertyListFile {
 public:
  enum class Root { Dictionary, Array };

  // What a load found.
  enum class Outcome {
    Read,        // `value` holds the file's value
    Missing,     // no file (or no documents folder)
    Unreadable,  // the file could not be read: left as it is, never written
    Corrupt,     // read but no value of the root: moved aside (or, failing that, never written)
  };
  // What a write did.
  enum class Written {
    Written,      // the file now holds the value
    Skipped,      // no file to write (no documents folder, or the file is kept untouched)
    Failed,       // the write failed; the old file is as it was
    NoPlistForm,  // the value has no property-list form; nothing was written
  };

  struct Loaded {
    Outcome outcome = Outcome::Missing;
    std::optional<nlohmann::json> value;  // when Read
    // The write of the empty value that replaced a missing or corrupt file (see Options).
    Written replaced = Written::Skipped;
    // The generation of what the file holds after the load: the value read or the empty value
    // that replaced it. holds(generation) is true as long as the file still holds it.
    std::uint64_t generation = 0;
  };

  // The log lines, by the reason the port gave. The defaults speak of "File <name>"; a store with
  // texts of its own replaces them.
  struct Messages {
    std::function<void(const std::string& reason)> readFailed;
    std::function<void()> movedAside;
    std::function<void(const std::string& reason)> moveAsideFailed;
    std::function<void(const std::string& reason)> writeFailed;
    std::function<void()> writtenAgain;
    static Messages standard(const std::string& fileName);
  };

  struct Options {
    Root root = Root::Dictionary;
    // A missing or corrupt file is replaced at load by an empty value of the root, written at
    // once; otherwise the first write is the owner's.
    bool replaceUnusableAtLoad = false;
  };

  // `fileSystem` may be null: no file. The path is the documents folder with `fileName` appended.
  PropertyListFile(std::shared_ptr<platform::FileSystem> fileSystem, const std::string& fileName,
                   Options options);
  PropertyListFile(std::shared_ptr<platform::FileSystem> fileSystem, const std::string& fileName,
                   Options options, Messages messages);
  PropertyListFile(const PropertyListFile&) = delete;
  PropertyListFile& operator=(const PropertyListFile&) = delete;

  // Full path of the file; nullopt without a documents folder.
  const std::optional<std::string>& path() const { return path_; }
  // Whether writes reach the file (a path, and the file was not found unreadable or unmovable).
  bool writable() const { return path_.has_value() && !untouchable_.load(); }
  // Writing failed last time and has not worked since.
  bool failing() const WF_EXCLUDES(writeMutex_);

  // Removes stale temporaries and reads the file. Call once, before the first write.
  Loaded load() WF_EXCLUDES(writeMutex_, stagedMutex_);
  // For an owner whose file is its state, read on every pass: the stale temporaries are removed
  // at the first read only, and a file that cannot be read is left alone for this read (Unreadable)
  // rather than for the process, since the owner writes nothing over it without reading first.
  Loaded read() WF_EXCLUDES(writeMutex_, stagedMutex_);

  // Encodes `value` as the file would hold it; works without a file too, so an owner can refuse
  // a value that has no property-list form. Nullopt when it has none. One caller at a time (the
  // owner calls it under its data lock).
  std::optional<std::vector<std::uint8_t>> encode(const nlohmann::json& value);

  // Hands the bytes of the owner's newest state (from encode()) to the file, in place of any
  // staged state not yet written, and returns the state's generation. Call it under the owner's
  // data lock, in the order of the changes, then flush() after releasing that lock. Without a
  // writable file nothing is kept.
  std::uint64_t stage(std::vector<std::uint8_t> bytes) WF_EXCLUDES(stagedMutex_);
  // Writes the newest staged state atomically, when one is left, and logs when writing starts
  // failing and when it works again. Waits for a write in progress: on return, every state staged
  // before the call was written or replaced by a newer one that was. Never call it holding a lock
  // that readers of the owner's state wait for.
  void flush() WF_EXCLUDES(writeMutex_, stagedMutex_);
  // Whether the file holds the state of `generation` or a newer one: written (or loaded) and no
  // newer write failed since. A file that is not writable holds nothing.
  bool holds(std::uint64_t generation) const WF_EXCLUDES(stagedMutex_);

  // stage() then flush(): writes bytes from encode() to the file now. Skipped without a writable
  // file; Failed when the write failed (or a newer state staged meanwhile could not be written).
  Written writeBytes(const std::vector<std::uint8_t>& bytes) WF_EXCLUDES(writeMutex_, stagedMutex_);
  // encode() then writeBytes(); without a writable file nothing is encoded.
  Written write(const nlohmann::json& value) WF_EXCLUDES(writeMutex_, stagedMutex_);

 private:
  struct Staged {
    std::uint64_t generation = 0;
    std::vector<std::uint8_t> bytes;
  };

  Outcome keepCorruptAside() WF_REQUIRES(writeMutex_);
  Loaded readOnce(bool lockUnreadable) WF_REQUIRES(writeMutex_);
  // Writes the staged state, if any. Returns whether the write failed.
  bool writeStaged() WF_REQUIRES(writeMutex_) WF_EXCLUDES(stagedMutex_);
  // The file now holds `generation` (or, when nullopt, no known state).
  void setWritten(std::optional<std::uint64_t> generation) WF_EXCLUDES(stagedMutex_);

  std::shared_ptr<platform::FileSystem> fileSystem_;
  std::optional<std::string> path_;
  std::string fileName_;
  Options options_;
  Messages messages_;
  platform::PropertyListWriter writer_;  // the owner serialises encode()
  // Set by a load or read that finds the file must be kept; read without a lock by writable().
  std::atomic<bool> untouchable_{false};

  // Held across every read and write of the file; taken before stagedMutex_.
  mutable platform::Mutex writeMutex_ WF_ACQUIRED_BEFORE(stagedMutex_);
  bool failing_ WF_GUARDED_BY(writeMutex_) = false;
  bool cleaned_ WF_GUARDED_BY(writeMutex_) = false;  // stale temporaries were removed

  // Held only to move a staged state in or out, never across I/O.
  mutable platform::Mutex stagedMutex_;
  std::optional<Staged> staged_ WF_GUARDED_BY(stagedMutex_);
  std::uint64_t lastGeneration_ WF_GUARDED_BY(stagedMutex_) = 0;
  // The generation the file holds; nullopt while it holds none of the owner's states.
  std::optional<std::uint64_t> writtenGeneration_ WF_GUARDED_BY(stagedMutex_);
};

// `value` with every part that has no property-list form left out: nulls, NaN and infinite
// numbers, and containers nested deeper than a property list may be, wherever they appear inside
// objects and arrays. nullopt when `value` itself has none.
std::optional<nlohmann::json> propertyListForm(const nlohmann::json& value);

}  // namespace wrenfeather
