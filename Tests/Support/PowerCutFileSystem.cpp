#include "PowerCutFileSystem.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Gives an empty vector if the file cannot be opened.
std::vector<std::uint8_t> realBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

PowerCutFileSystem::PowerCutFileSystem(const std::string& folder)
    : FileSystemWrapper(std::make_shared<wrenfeather::platform::LinuxFileSystem>(
          folder, [this](WriteStep step, const std::string& temporary, const std::string& path) {
            return observe(step, temporary, path);
          })) {}

void PowerCutFileSystem::cutAfter(WriteStep step) {
  std::lock_guard<std::mutex> lock(mutex_);
  cutAfter_ = step;
}

std::vector<PowerCutFileSystem::WriteStep> PowerCutFileSystem::steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

void PowerCutFileSystem::knowLocked(const std::string& path) {
  if (names_.count(path) || !std::filesystem::is_regular_file(path)) return;
  auto bytes = realBytes(path);
  inodes_.push_back({bytes, bytes});
  names_[path] = syncedNames_[path] = inodes_.size() - 1;
}

bool PowerCutFileSystem::observe(WriteStep step, const std::string& temporary,
                                 const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Comes before the step is applied: at the first step the old file is still in place, and its
  // bytes are what a cut must bring back.
  knowLocked(path);
  steps_.push_back(step);
  switch (step) {
    case WriteStep::CreatedTemporary:
      inodes_.push_back({});
      names_[temporary] = inodes_.size() - 1;
      break;
    case WriteStep::WroteTemporary:
      inodes_[names_.at(temporary)].written = realBytes(temporary);
      break;
    case WriteStep::SyncedTemporary: {
      Inode& inode = inodes_[names_.at(temporary)];
      inode.synced = inode.written;
      break;
    }
    case WriteStep::Renamed:
      // syncedNames_ still leads to the old inode, so a cut before the folder sync restores the
      // old contents.
      names_[path] = names_.at(temporary);
      names_.erase(temporary);
      break;
    case WriteStep::SyncedFolder:
      syncedNames_ = names_;
      break;
  }
  // Tested after the model is updated, so the cut falls behind the step, not before it.
  if (cutAfter_ && *cutAfter_ == step) {
    cutAfter_.reset();
    return false;
  }
  return true;
}

void PowerCutFileSystem::powerCut() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> all;
  for (const auto& [name, inode] : names_) all.insert(name);
  for (const auto& [name, inode] : syncedNames_) all.insert(name);
  for (const auto& name : all) {
    auto survivor = syncedNames_.find(name);
    if (survivor == syncedNames_.end()) {
      std::filesystem::remove(name);
      continue;
    }
    // A name that was synced before its data comes back as an empty file.
    const auto& bytes = inodes_[survivor->second].synced;
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  names_ = syncedNames_;
  // Inodes without a name stay in the vector, since erasing them would shift the stored indexes.
  for (Inode& inode : inodes_) inode.written = inode.synced;
  steps_.clear();
  cutAfter_.reset();
}
