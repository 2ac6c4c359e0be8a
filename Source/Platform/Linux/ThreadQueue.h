#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Dispatch.h"
#include "Platform/TaskQueue.h"

namespace wrenfeather::platform {

// A serial queue on a thread of its own (std::thread), started by the first task: a queue made
// at start-up and used later costs the caller nothing until then. The thread runs the tasks in
// order and waits on the process clock for delayed ones. Destroying the queue closes it: tasks
// already queued and due still run, delayed tasks not yet due are dropped, then the thread ends
// (joined, or detached when the last reference goes on the queue's own thread).
class ThreadQueue final : public Queue {
 public:
  explicit ThreadQueue(const std::string& label);
  ~ThreadQueue() override;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  const std::string& label() const override { return tasks_->label(); }
  void async(std::function<void()> task) override;
  void asyncAfter(double delaySeconds, std::function<void()> task) override;
  void sync(std::function<void()> task) override;
  bool isCurrent() const override;

 private:
  static void run(std::shared_ptr<TaskQueue> tasks);
  void start();

  // Shared with the thread, which may outlive this object when detached.
  std::shared_ptr<TaskQueue> tasks_;
  std::once_flag started_;
  std::thread thread_;
};

}  // namespace wrenfeather::platform
