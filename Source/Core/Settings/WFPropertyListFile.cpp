#include "Core/Settings/WFPropertyListFile.h"

#include <cmath>
#include <utility>

#include "Platform/FileSystem.h"

using nlohmann::json;

namespace wrenfeather {

namespace {

constexpr const char* kCorruptSuffix = ".corrupt";

std::optional<json> cleaned(const json& value, int depth) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return std::nullopt;
    case json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) return std::nullopt;
      return value;
    case json::value_t::object: {
      if (depth >= platform::kPropertyListMaxDepth) return std::nullopt;
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (auto entry = cleaned(it.value(), depth + 1)) out.emplace(it.key(), std::move(*entry));
      }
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

std::optional<std::string> pathIn(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                  const std::string& fileName) {
  if (!fileSystem) return std::nullopt;
  auto folder = fileSystem->documentsDirectory();
  if (!folder) return std::nullopt;
  return platform::joinPath(*folder, fileName);
}

}  // namespace

std::optional<json> propertyListForm(const json& value) { return cleaned(value, 0); }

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

PropertyListFile::PropertyListFile(std::shared_ptr<platform::FileSystem> fileSystem,
                                   const std::string& fileName, Options options, Messages messages)
    : fileSystem_(std::move(fileSystem)),
      path_(pathIn(fileSystem_, fileName)),
      fileName_(fileName),
      options_(options),
      messages_(std::move(messages)) {}

PropertyListFile::Loaded PropertyListFile::load() {
  Loaded loaded = readOnce(true);
  if (options_.replaceUnusableAtLoad &&
      (loaded.outcome == Outcome::Missing || loaded.outcome == Outcome::Corrupt)) {
    loaded.replaced = write(options_.root == Root::Dictionary ? json::object() : json::array());
  }
  return loaded;
}

PropertyListFile::Loaded PropertyListFile::read() { return readOnce(false); }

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
  if (contents.read()) {
    auto parsed = platform::parsePropertyList(contents.bytes);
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
  return Outcome::Corrupt;
}

std::optional<std::vector<std::uint8_t>> PropertyListFile::encode(const json& value) {
  return writer_.write(value);
}

PropertyListFile::Written PropertyListFile::writeBytes(const std::vector<std::uint8_t>& bytes) {
  if (!writable()) return Written::Skipped;
  // The owner's memory stays authoritative and the next successful write carries it; the log
  // says when writing starts failing and when it works again, once each.
  if (platform::ErrorPtr error = fileSystem_->writeFileAtomically(*path_, bytes)) {
    if (!failing_) {
      failing_ = true;
      messages_.writeFailed(error->description);
    }
    return Written::Failed;
  }
  if (failing_) {
    failing_ = false;
    messages_.writtenAgain();
  }
  return Written::Written;
}

PropertyListFile::Written PropertyListFile::write(const json& value) {
  if (!writable()) return Written::Skipped;
  auto bytes = encode(value);
  if (!bytes) return Written::NoPlistForm;
  return writeBytes(*bytes);
}

}  // namespace wrenfeather
