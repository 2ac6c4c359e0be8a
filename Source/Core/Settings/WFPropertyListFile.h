#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Platform/Error.h"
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
// Not thread-safe: the owner calls it under its own lock, and keeps its own change detection.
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
  bool writable() const { return path_.has_value() && !untouchable_; }
  // Writing failed last time and has not worked since.
  bool failing() const { return failing_; }

  // Removes stale temporaries and reads the file. Call once, before the first write.
  Loaded load();
  // For an owner whose file is its state, read on every pass: the stale temporaries are removed
  // at the first read only, and a file that cannot be read is left alone for this read (Unreadable)
  // rather than for the process, since the owner writes nothing over it without reading first.
  Loaded read();

  // Encodes `value` as the file would hold it; works without a file too, so an owner can refuse
  // a value that has no property-list form. Nullopt when it has none.
  std::optional<std::vector<std::uint8_t>> encode(const nlohmann::json& value);
  // Writes bytes from encode() to the file, atomically, and logs when writing starts failing and
  // when it works again.
  Written writeBytes(const std::vector<std::uint8_t>& bytes);
  // encode() then writeBytes(); without a writable file nothing is encoded.
  Written write(const nlohmann::json& value);

 private:
  Outcome keepCorruptAside();
  Loaded readOnce(bool lockUnreadable);

  std::shared_ptr<platform::FileSystem> fileSystem_;
  std::optional<std::string> path_;
  std::string fileName_;
  Options options_;
  Messages messages_;
  platform::PropertyListWriter writer_;
  bool untouchable_ = false;
  bool failing_ = false;
  bool cleaned_ = false;  // stale temporaries were removed
};

// `value` with every part that has no property-list form left out: nulls, NaN and infinite
// numbers, and containers nested deeper than a property list may be, wherever they appear inside
// objects and arrays. nullopt when `value` itself has none.
std::optional<nlohmann::json> propertyListForm(const nlohmann::json& value);

}  // namespace wrenfeather
