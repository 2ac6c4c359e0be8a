// Child program of the settings crash test: rewrites one settings entry in a loop until it is
// killed. After each completed write it reports the entry's sequence number on stdout (8 bytes,
// native order), so the parent knows what reached the disk before it killed the writer.
// Usage: wf_settings_writer <documents folder>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Core/Settings/WFSettings.h"
#include "Platform/Linux/LinuxFileSystem.h"

namespace {
constexpr const char* kEntryKey = "WFCrashTestEntry";
constexpr std::size_t kFillLength = 16384;      // large enough that a write is not one block
constexpr std::int64_t kMaxWrites = 1'000'000;  // bound in case nobody kills us
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto files = std::make_shared<wrenfeather::platform::LinuxFileSystem>(std::string(argv[1]));
  WFSettings settings(files, nullptr, nullptr);

  std::int64_t seq = 0;
  if (auto stored = settings.getSettingsValueForKey(kEntryKey); stored && stored->is_object()) {
    auto it = stored->find("seq");
    if (it != stored->end() && it->is_number_integer()) seq = it->get<std::int64_t>();
  }
  for (std::int64_t i = 0; i < kMaxWrites; ++i) {
    ++seq;
    // Alternating values: an odd entry is all 'A', an even one all 'B'.
    settings.setSettingsValue(
        nlohmann::json{{"seq", seq}, {"fill", std::string(kFillLength, seq % 2 ? 'A' : 'B')}},
        kEntryKey);
    if (write(STDOUT_FILENO, &seq, sizeof seq) != static_cast<ssize_t>(sizeof seq)) return 1;
  }
  return 0;
}
