#pragma once

#include <memory>

#include "Platform/ViewController.h"

// The top-most controller reached from `controller`: a navigation controller gives the top-most
// of its top controller; a controller presenting something other than an alert gives the
// top-most of what it presents; otherwise the controller itself. Null gives null, and so does a
// navigation controller with an empty stack. REQUIRES: main thread.
std::shared_ptr<wrenfeather::platform::ViewController> wf_topViewController(
    const std::shared_ptr<wrenfeather::platform::ViewController>& controller);
