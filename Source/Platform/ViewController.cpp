#include "Platform/ViewController.h"

#include <cstdio>

#include "Platform/Dispatch.h"

namespace wrenfeather::platform {

namespace {

void queueCompletion(std::function<void()> completion) {
  if (completion) Dispatch::mainQueue()->async(std::move(completion));
}

}  // namespace

bool ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
  // As on the phone: a controller presents one other at a time, and one that is already
  // presented elsewhere (or this one itself) cannot be presented again. Refused presentations
  // are reported and their completion never runs.
  if (!controller || controller.get() == this || presented_ ||
      controller->presentingViewController()) {
    std::fprintf(stderr, "ViewController: presentation refused (%s)\n",
                 !controller ? "no controller" : "already presenting or presented");
    return false;
  }
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  queueCompletion(std::move(completion));
  return true;
}

void ViewController::dismissViewControllerAnimated(bool animated,
                                                   std::function<void()> completion) {
  if (presented_) {
    // Dismissing a controller also dismisses whatever it presents in turn.
    auto presented = std::move(presented_);
    presented_.reset();
    if (presented->presented_) presented->dismissViewControllerAnimated(animated);
    presented->presenting_.reset();
    queueCompletion(std::move(completion));
    return;
  }
  if (auto presenting = presentingViewController()) {
    presenting->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  queueCompletion(std::move(completion));
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller) {
  if (controller) stack_.push_back(std::move(controller));
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

}  // namespace wrenfeather::platform
