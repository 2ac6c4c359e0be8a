#include "Platform/Linux/ThreadQueue.h"

#include <pthread.h>

#include <limits>

namespace wrenfeather::platform {

ThreadQueue::ThreadQueue(const std::string& label) : tasks_(std::make_shared<TaskQueue>(label)) {}

ThreadQueue::~ThreadQueue() {
  tasks_->close();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last reference went inside one of our own tasks: joining would wait for ourselves.
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

void ThreadQueue::run(std::shared_ptr<TaskQueue> tasks) {
  // Named after the label's tail (the kernel keeps 15 characters), for debuggers and reports.
  const std::string& label = tasks->label();
  const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
  pthread_setname_np(pthread_self(), name.c_str());
  for (;;) {
    if (tasks->runOne()) continue;
    if (tasks->isClosed()) {
      // Closed stores take nothing new, so one more pass runs whatever came in before.
      while (tasks->runOne()) {
      }
      break;
    }
    tasks->waitForWork(std::numeric_limits<double>::infinity());
  }
  tasks->discardPending();
}

void ThreadQueue::start() {
  std::call_once(started_, [this] { thread_ = std::thread(&ThreadQueue::run, tasks_); });
}

void ThreadQueue::async(std::function<void()> task) {
  start();
  tasks_->push(std::move(task));
}

void ThreadQueue::asyncAfter(double delaySeconds, std::function<void()> task) {
  start();
  tasks_->pushAfter(delaySeconds, std::move(task));
}

void ThreadQueue::sync(std::function<void()> task) {
  start();
  tasks_->runSync(std::move(task));
}

bool ThreadQueue::isCurrent() const { return tasks_->isCurrent(); }

}  // namespace wrenfeather::platform
