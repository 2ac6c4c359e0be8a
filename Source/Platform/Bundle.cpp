/*
 * Reads and replaces the process-wide bundle through SharedPort, passing a factory that makes a
 * PlistBundle when one is needed.
 */
#include "Platform/Bundle.h"

#include <utility>

#include "Platform/SharedPort.h"
#include "Platform/Simulated/PlistBundle.h"

namespace wrenfeather::platform {

std::shared_ptr<Bundle> Bundle::main() {
  return SharedPort<Bundle>::instance().get([] { return std::make_shared<PlistBundle>(); });
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  SharedPort<Bundle>::instance().set(std::move(bundle));
}

}  // namespace wrenfeather::platform
