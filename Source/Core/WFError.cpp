#include "Core/WFError.h"

wrenfeather::platform::ErrorPtr WFError::errorWithDomain(const std::string& domain, long code,
                                                         const std::string& description) {
  return initWithDomain(domain, code, description, nlohmann::json::object());
}

wrenfeather::platform::ErrorPtr WFError::errorWithDomain(const std::string& domain, long code,
                                                         const std::string& description,
                                                         const nlohmann::json& userInfo) {
  return initWithDomain(domain, code, description, userInfo);
}

wrenfeather::platform::ErrorPtr WFError::initWithDomain(const std::string& domain, long code,
                                                        const std::string& description,
                                                        const nlohmann::json& userInfo) {
  nlohmann::json extra = userInfo.is_object() ? userInfo : nlohmann::json::object();
  // The given description wins over one among the extra entries; wrenfeather::platform::Error keeps
  // it apart.
  extra.erase(WFLocalizedDescriptionKey);
  return wrenfeather::platform::Error::make(domain, code, description, std::move(extra));
}
