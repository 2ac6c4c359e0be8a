// Demo scene: what the library keeps on disk. Every file it writes is readable by the
// application's user alone, and a write that fails keeps the old file.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DemoScenes.h"

namespace {

void play(DemoContext& demo) {
  demo.step("the library's files are owner-only (0600)");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(demo.documents, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    demo.say(entry.path().filename().string() + ": mode " + mode);
  }
  demo.say(
      "a settings file that cannot be read is left as it is; a failed write keeps the old "
      "file and is logged at ERROR once, and once more when writing works again");
}

const DemoSceneRegistration registration{"storage", 90, nullptr, play};

}  // namespace
