#include "Categories/UIViewController+WFUtils.h"

std::shared_ptr<platform::ViewController> wf_topViewController(
    const std::shared_ptr<platform::ViewController>& controller) {
  std::shared_ptr<platform::ViewController> current = controller;
  // Walked as a loop, not recursion: chains of controllers are short, but a loop costs nothing.
  while (current) {
    if (const auto* navigation = dynamic_cast<platform::NavigationController*>(current.get())) {
      current = navigation->topViewController();
      continue;
    }
    auto presented = current->presentedViewController();
    if (presented && !dynamic_cast<platform::AlertController*>(presented.get())) {
      current = std::move(presented);
      continue;
    }
    break;
  }
  return current;
}
