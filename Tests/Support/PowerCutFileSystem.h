#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"

// A real LinuxFileSystem over one folder that also keeps a model of what the disk would still
// hold after a power cut: file data counts only once the file was synced, names (creations,
// renames) only once the folder was synced. cutAfter() stops the next write after a given step
// as a cut would; powerCut() then rewrites the real folder to what survives, so a fresh reader
// sees what a machine coming back up would see. Files written by others in the folder are taken
// as durable when first seen. Thread-safe.
class PowerCutFileSystem final : public wrenfeather::platform::FileSystemWrapper {
 public:
  using WriteStep = wrenfeather::platform::LinuxFileSystem::WriteStep;

  explicit PowerCutFileSystem(const std::string& folder);

  // The next write stops right after `step` (and reports EIO); later writes run whole.
  void cutAfter(WriteStep step);
  // Forgets whatever was not synced, on the real disk too.
  void powerCut();
  // Steps seen since the last powerCut(), in order.
  std::vector<WriteStep> steps() const;

 private:
  struct Inode {
    std::vector<std::uint8_t> written;  // what the file holds now
    std::vector<std::uint8_t> synced;   // what survives a cut
  };

  bool observe(WriteStep step, const std::string& temporary, const std::string& path);
  // REQUIRES: mutex_ held. Adds a file of the folder, not seen before, as durable.
  void knowLocked(const std::string& path);

  mutable std::mutex mutex_;
  std::optional<WriteStep> cutAfter_;
  std::vector<WriteStep> steps_;
  std::vector<Inode> inodes_;
  std::map<std::string, std::size_t> names_;        // the folder now
  std::map<std::string, std::size_t> syncedNames_;  // the folder after a cut
};
