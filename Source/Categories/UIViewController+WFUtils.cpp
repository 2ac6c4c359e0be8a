#include "Categories/UIViewController+WFUtils.h"

std::shared_ptr<wrenfeather::platform::ViewController> wf_topViewController(
    const std::shared_ptr<wrenfeather::platform::ViewController>& controller) {
  std::shared_ptr<wrenfeather::platform::ViewController> current = controller;
  // Walked as a loop, not recursion: chains of controllers are short, but a loop costs nothing.
  while (current) {
    if (const auto* navigation =
            dynamic_cast<wrenfeather::platform::NavigationController*>(current.get())) {
      current = navigation->topViewController();
      continue;
    }
    auto presented = current->presentedViewController();
    if (presented && !dynamic_cast<wrenfeather::platform::AlertController*>(presented.get())) {
      current = std::move(presented);
      continue;
    }
    break;
  }
  return current;
}
