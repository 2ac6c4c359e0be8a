#include "Core/Settings/WFSettings.h"
#include "Core/Wrenfeather+Container.h"
#include "Core/Wrenfeather+Internals.h"

void Wrenfeather::setContainer(const std::string& name, const std::string& containerVersion,
                               const std::string& containerWfSdkVersion) {
  auto settings = WFFacadeInternals().settings();
  if (!settings) {
    return;
  }
  // Three separate writes, each rewriting the settings file.
  settings->setContainerName(name);
  settings->setContainerVersion(containerVersion);
  settings->setContainerWfSdkVersion(containerWfSdkVersion);
}

void Wrenfeather::addCommonJsonData(nlohmann::json& data) {
  WFFacadeInternals().addCommonJsonData(data);
}
