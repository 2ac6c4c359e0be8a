/*
 * Loads one property-list file and writes it back whole, keeping the bytes it finds when they
 * cannot be read or understood. A change travels as bytes from encode() to stage(), which numbers
 * them and puts them in a single slot; flush() empties the slot into the file, and holds()
 * compares a number with the last one written. load() and read() share readOnce(), which judges
 * the content and may set untouchable_, after which writes are skipped. writeMutex_ covers the
 * file access and stagedMutex_ only the slot and the numbers, so staging does not wait for the
 * disk.
 */
#include "Core/Settings/WFPropertyListFile.h"

#include <cmath>
#include <utility>

#include "Platform/FileSystem.h"

using nlohmann::json;

namespace wrenfeather {

namespace {

// Used for the move in keepCorruptAside() and for the log line, so the log names the file that was
// really kept.
constexpr const char* kCorruptSuffix = ".corrupt";

// Drops what cannot be stored instead of refusing the whole value: {"a":null,"b":[1,null,3]}
// becomes {"b":[1,3]}, so later array elements move up. A nullopt tells the call one level up to
// leave the entry out.
std::optional<json> cleaned(const json& value, int depth) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return std::nullopt;
    case json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) return std::nullopt;
      return value;
    case json::value_t::object: {
      // The outermost container has depth 0, so kPropertyListMaxDepth containers may be nested and
      // the next one is dropped with all it holds. The test also bounds the recursion.
      if (depth >= platform::kPropertyListMaxDepth) return std::nullopt;
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (auto entry = cleaned(it.value(), depth + 1)) out.emplace(it.key(), std::move(*entry));
      }
      // An object that lost all its entries stays as an empty object; it is not dropped itself.
      return out;
    }
    case json::value_t::array: {
      if (depth >= platform::kPropertyListMaxDepth) return std::nullopt;
      json out = json::array();
      for (const auto& element : value) {
        if (auto entry = cleaned(element, depth + 1)) out.push_back(std::move(*entry));
      }
      return out;
    }
    default:
      return value;
  }
}

// Called by the constructor alone, so the path is fixed for the life of the object: a documents
// folder that becomes available later is not picked up.
std::optional<std::string> pathIn(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                  const std::string& fileName) {
  if (!fileSystem) return std::nullopt;
  auto folder = fileSystem->documentsDirectory();
  if (!folder) return std::nullopt;
  return platform::joinPath(*folder, fileName);
}

}  // namespace

std::optional<json> propertyListForm(const json& value) { return cleaned(value, 0); }

// The closures hold copies of the name because they live on in messages_ after this call has
// returned.
PropertyListFile::Messages PropertyListFile::Messages::standard(const std::string& fileName) {
  Messages messages;
  messages.readFailed = [fileName](const std::string& reason) {
    WFLogMessage(WFLogLevelWarn, fileName + " could not be read (" + reason +
                                     "); left it as it is, changes stay in memory");
  };
  messages.movedAside = [fileName] {
    WFLogMessage(WFLogLevelError, "File " + fileName +
                                      " is not a readable property list; kept it as " + fileName +
                                      kCorruptSuffix + " and started empty");
  };
  messages.moveAsideFailed = [fileName](const std::string& reason) {
    WFLogMessage(WFLogLevelError, "File " + fileName +
                                      " is not a readable property list and could not be kept (" +
                                      reason + "); left it as it is, changes stay in memory");
  };
  messages.writeFailed = [fileName](const std::string& reason) {
    WFLogMessage(WFLogLevelError, "File " + fileName + " could not be written (" + reason + ")");
  };
  messages.writtenAgain = [fileName] {
    WFLogMessage(WFLogLevelError, "File " + fileName + " could be written again");
  };
  return messages;
}

PropertyListFile::PropertyListFile(std::shared_ptr<platform::FileSystem> fileSystem,
                                   const std::string& fileName, Options options)
    : PropertyListFile(std::move(fileSystem), fileName, options, Messages::standard(fileName)) {}

// path_ is computed from the member fileSystem_, as the parameter has already been moved from.
// fileSystem_ must therefore stay declared before path_.
PropertyListFile::PropertyListFile(std::shared_ptr<platform::FileSystem> fileSystem,
                                   const std::string& fileName, Options options, Messages messages)
    : fileSystem_(std::move(fileSystem)),
      path_(pathIn(fileSystem_, fileName)),
      fileName_(fileName),
      options_(options),
      messages_(std::move(messages)) {}

bool PropertyListFile::failing() const {
  platform::MutexLock lock(writeMutex_);
  return failing_;
}

PropertyListFile::Loaded PropertyListFile::load() {
  platform::MutexLock lock(writeMutex_);
  Loaded loaded = readOnce(true);
  if (loaded.outcome == Outcome::Read) {
    // 0 stands for the state found in the file. stage() gives out numbers from 1, so whatever the
    // owner stages later counts as newer.
    setWritten(0);
  } else if (options_.replaceUnusableAtLoad && writable() &&
             (loaded.outcome == Outcome::Missing || loaded.outcome == Outcome::Corrupt)) {
    // A corrupt file gets here only after it was moved aside, because a failed move makes
    // writable() false. writeStaged() is called directly since flush() would take writeMutex_,
    // which is already held.
    if (auto bytes = encode(options_.root == Root::Dictionary ? json::object() : json::array())) {
      loaded.generation = stage(std::move(*bytes));
      loaded.replaced = writeStaged() ? Written::Failed : Written::Written;
    }
  }
  return loaded;
}

PropertyListFile::Loaded PropertyListFile::read() {
  platform::MutexLock lock(writeMutex_);
  return readOnce(false);
}

PropertyListFile::Loaded PropertyListFile::readOnce(bool lockUnreadable) {
  Loaded loaded;
  if (!path_) return loaded;
  if (!cleaned_) {
    // A writer killed between creating its temporary file and renaming it leaves the temporary
    // behind; nothing writes this file before its first read.
    cleaned_ = true;
    fileSystem_->removeStaleTemporaryFiles(*path_);
  }
  platform::FileContents contents = fileSystem_->readFileContents(*path_);
  if (contents.status == platform::FileContents::Status::Failed) {
    // Not being able to read the file (no descriptors left, no permission, an I/O error) says
    // nothing about its content: keep it, and write nothing over it in this process.
    if (lockUnreadable) {
      untouchable_ = true;
      messages_.readFailed(contents.error ? contents.error->description : "unknown error");
    }
    loaded.outcome = Outcome::Unreadable;
    return loaded;
  }
  // When the status is neither Failed nor a successful read, the outcome stays at its initial
  // Missing.
  if (contents.read()) {
    auto parsed = platform::parsePropertyList(contents.bytes);
    // A valid list with the other root, such as an array where a dictionary is expected, is
    // handled like damaged bytes.
    const bool rootMatches =
        parsed && (options_.root == Root::Dictionary ? parsed->is_object() : parsed->is_array());
    if (rootMatches) {
      loaded.outcome = Outcome::Read;
      loaded.value = std::move(parsed);
      return loaded;
    }
    loaded.outcome = keepCorruptAside();
  }
  return loaded;
}

PropertyListFile::Outcome PropertyListFile::keepCorruptAside() {
  // Bytes that were read but hold no value would be overwritten by the next write: keep them.
  if (platform::ErrorPtr error = fileSystem_->moveFile(*path_, *path_ + kCorruptSuffix)) {
    // Writing now would destroy the only copy of those bytes.
    untouchable_ = true;
    messages_.moveAsideFailed(error->description);
  } else {
    messages_.movedAside();
  }
  // The outcome is the same whether or not the move worked; writable() tells the two cases apart.
  return Outcome::Corrupt;
}

std::optional<std::vector<std::uint8_t>> PropertyListFile::encode(const json& value) {
  return writer_.write(value);
}

std::uint64_t PropertyListFile::stage(std::vector<std::uint8_t> bytes) {
  platform::MutexLock lock(stagedMutex_);
  // The number advances even when the bytes are not kept; holds() then answers false because
  // writable() is false.
  const std::uint64_t generation = ++lastGeneration_;
  // Only the newest state is worth writing: one waiting copy, whatever the number of writers.
  if (writable()) staged_ = Staged{generation, std::move(bytes)};
  return generation;
}

void PropertyListFile::flush() {
  platform::MutexLock lock(writeMutex_);
  writeStaged();
}

// A newer state covers the older ones: if 5 and 6 are staged before a flush, only 6 is written,
// and holds(5) is true as well.
bool PropertyListFile::holds(std::uint64_t generation) const {
  platform::MutexLock lock(stagedMutex_);
  return writable() && writtenGeneration_ && *writtenGeneration_ >= generation;
}

void PropertyListFile::setWritten(std::optional<std::uint64_t> generation) {
  platform::MutexLock lock(stagedMutex_);
  writtenGeneration_ = generation;
}

bool PropertyListFile::writeStaged() {
  std::optional<Staged> staged;
  {
    platform::MutexLock lock(stagedMutex_);
    // Emptying the slot before the write lets stage() fill it again during the I/O; that newer
    // state waits for its own flush().
    staged.swap(staged_);
  }
  // Nothing left: the writer that took it held this lock until its write was done.
  if (!staged || !writable()) return false;
  // The owner's memory stays authoritative and the next successful write carries it; the log
  // says when writing starts failing and when it works again, once each.
  if (platform::ErrorPtr error = fileSystem_->writeFileAtomically(*path_, staged->bytes)) {
    if (!failing_) {
      failing_ = true;
      messages_.writeFailed(error->description);
    }
    // writtenGeneration_ keeps its former number, and the failed bytes are not put back: another
    // try needs a new stage().
    return true;
  }
  setWritten(staged->generation);
  if (failing_) {
    failing_ = false;
    messages_.writtenAgain();
  }
  return false;
}

PropertyListFile::Written PropertyListFile::writeBytes(const std::vector<std::uint8_t>& bytes) {
  if (!writable()) return Written::Skipped;
  const std::uint64_t generation = stage(bytes);
  flush();
  // Another thread may have flushed this state or replaced it with a newer one in between. Asking
  // holds() counts both as written, which the result of the own flush could not show.
  return holds(generation) ? Written::Written : Written::Failed;
}

PropertyListFile::Written PropertyListFile::write(const json& value) {
  // Tested before encoding, so without a writable file even a value that has no property-list form
  // gives Skipped.
  if (!writable()) return Written::Skipped;
  auto bytes = encode(value);
  if (!bytes) return Written::NoPlistForm;
  return writeBytes(*bytes);
}

}  // namespace wrenfeather
