/*
 * Checks how a PlistBundle answers info values and resource paths, and how the process-wide main
 * bundle is swapped and reset. Info dictionaries come straight from JSON or from plist files which
 * the tests write into a temporary folder and load through fromInfoPlistFile. Failed loads hand
 * back a null bundle and fill an ErrorPtr. Resource lookups run against a small real folder tree,
 * so the outcome depends on which files exist as well as on the name asked for.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/Bundle.h"
#include "Platform/PropertyList.h"
#include "Platform/Simulated/PlistBundle.h"
#include "TempDir.h"

namespace wrenfeather::platform {
namespace {

using nlohmann::json;

// The stream closes when the function returns, so a test may load the file right after the call.
// Binary mode keeps the bytes exactly as given, which the binary plist needs.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(BundleTest, MainIsAnEmptyBundleUntilReplaced) {
  // The main bundle is shared by the whole process, so the test sets its own starting point
  // instead of relying on what ran before.
  Bundle::setMain(nullptr);  // null brings the default back
  const auto main = Bundle::main();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleName"), std::nullopt);
  EXPECT_EQ(main->pathForResource("sound", "caf"), std::nullopt);

  auto replacement = std::make_shared<PlistBundle>(json{{"CFBundleName", "Host"}});
  Bundle::setMain(replacement);
  EXPECT_EQ(Bundle::main(), replacement);
}

TEST(BundleTest, AnswersInfoValuesFromADictionary) {
  PlistBundle bundle(json{{"WF_App_Key", "key"}, {"UIBackgroundModes", {"location"}}});
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("WF_App_Key"), json("key"));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("UIBackgroundModes"), json({"location"}));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("missing"), std::nullopt);

  bundle.setInfoValue("missing", 3);
  bundle.removeInfoValue("WF_App_Key");
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("missing"), json(3));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("WF_App_Key"), std::nullopt);

  // An array at the top level has no keys to look up; the bundle then holds an empty object, not
  // the array.
  EXPECT_EQ(PlistBundle(json::array({1})).infoDictionary(), json::object());
}

TEST(BundleTest, ReadsAnInfoPlistFileInXMLOrBinary) {
  TempDir dir;
  // Token is raw data, so the comparison below also covers a value that JSON text has no type for.
  const json info = {{"CFBundleShortVersionString", "1.2"},
                     {"CFBundleVersion", "42"},
                     {"Token", json::binary({1, 2})}};
  const auto xml = writeXMLPropertyList(info);
  ASSERT_TRUE(xml.has_value());
  writeFile(dir.file("Info.plist"), *xml);
  // libplist's binary encoding stands for a compiled Info.plist.
  plist_t root = nullptr;
  plist_from_xml(reinterpret_cast<const char*>(xml->data()), static_cast<uint32_t>(xml->size()),
                 &root);
  ASSERT_NE(root, nullptr);
  char* binary = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &binary, &length);
  writeFile(dir.file("Binary.plist"), std::vector<std::uint8_t>(binary, binary + length));
  // The vector passed to writeFile held its own copy of the bytes, so the buffer and the tree can
  // both go here.
  std::free(binary);
  plist_free(root);

  for (const char* name : {"Info.plist", "Binary.plist"}) {
    ErrorPtr error;
    const auto bundle = PlistBundle::fromInfoPlistFile(dir.file(name), dir.path(), &error);
    ASSERT_NE(bundle, nullptr) << name << ": " << (error ? error->description : "");
    EXPECT_EQ(bundle->infoDictionary(), info) << name;
    EXPECT_EQ(bundle->resourceFolder(), dir.path());
  }
}

TEST(BundleTest, RefusesInfoPlistFilesThatAreMissingBrokenOrNotADictionary) {
  TempDir dir;
  writeFile(dir.file("broken.plist"), {'<', 'x'});
  // This is a well-formed plist, so it is refused only for its top-level type.
  writeFile(dir.file("array.plist"), *writeXMLPropertyList(json::array({1})));
  const struct {
    const char* file;
    const char* domain;
  } cases[] = {{"missing.plist", kPOSIXErrorDomain},
               {"broken.plist", kCocoaErrorDomain},
               {"array.plist", kCocoaErrorDomain}};
  for (const auto& c : cases) {
    ErrorPtr error;
    EXPECT_EQ(PlistBundle::fromInfoPlistFile(dir.file(c.file), std::nullopt, &error), nullptr);
    ASSERT_NE(error, nullptr) << c.file;
    EXPECT_EQ(error->domain, c.domain) << c.file;
  }
}

TEST(BundleTest, FindsOnlyRegularFilesInsideTheResourcesFolder) {
  TempDir dir;
  const std::string resources = dir.file("Resources");
  std::filesystem::create_directories(resources + "/sub");
  writeFile(resources + "/chime.caf", {1});
  writeFile(resources + "/README", {1});
  writeFile(resources + "/sub/inner.caf", {1});
  writeFile(dir.file("secret.caf"), {1});
  writeFile(dir.file("Resources..caf"), {1});
  PlistBundle bundle(json::object(), resources);

  // Several rows would reach a real file if the parts were simply joined: chime with type
  // caf/../../secret.caf gives Resources/chime.caf/../../secret.caf, which resolves to secret.caf
  // beside the folder. An empty name with type "." gives "..", the parent. The length 7 keeps the
  // NUL and the x in the name; without it the string would end at chime and repeat the first row.
  const struct {
    std::string name;
    std::string type;
    bool found;
  } cases[] = {
      {"chime", "caf", true},
      {"README", "", true},
      {"missing", "caf", false},
      {"sub", "", false},  // a folder
      {"sub/inner", "caf", false},
      {"../secret", "caf", false},
      {"..\\secret", "caf", false},
      {"chime", "caf/../../secret.caf", false},
      {"..", "", false},
      {".", "", false},
      {"", ".", false},
      {"", "caf", false},
      {std::string("chime\0x", 7), "caf", false},
      {"chime", "..", false},
  };
  for (const auto& c : cases) {
    const auto path = bundle.pathForResource(c.name, c.type);
    EXPECT_EQ(path.has_value(), c.found) << "'" << c.name << "' '" << c.type << "'";
    // EXPECT_EQ does not stop the test, so path is tested again before it is dereferenced.
    if (c.found && path) {
      EXPECT_EQ(*path, resources + "/" + c.name + (c.type.empty() ? "" : "." + c.type));
    }
  }
  EXPECT_EQ(PlistBundle(json::object()).pathForResource("chime", "caf"), std::nullopt)
      << "no resources folder";
}

}  // namespace
}  // namespace wrenfeather::platform
