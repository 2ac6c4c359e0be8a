#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wrenfeather::platform {

// How a presented controller appears and over what; the values are the platform's.
enum class ModalTransitionStyle : long {
  CoverVertical = 0,
  FlipHorizontal = 1,
  CrossDissolve = 2,
  PartialCurl = 3,
};
enum class ModalPresentationStyle : long {
  Automatic = -2,
  None = -1,
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
  Custom = 4,
  OverFullScreen = 5,
  OverCurrentContext = 6,
};

// The application's view controllers, as far as the library walks and presents them.
// Simulated: presentation is recorded, and the host dismisses. REQUIRES: main thread.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;

  // Read by the presentation; a new controller has cover-vertical and automatic.
  ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }

  // The controller this one presents, or nullptr.
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  // The controller presenting this one, or nullptr.
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

  // Presents `controller` over this one; `completion` is queued on the main queue. Returns false,
  // and never runs `completion`, when the presentation cannot happen: no controller, this one
  // itself, this one already presents another, or `controller` is presented elsewhere.
  virtual bool presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                     std::function<void()> completion = {});
  // Dismisses the controller this one presents (or this one, when presented).
  virtual void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});

 private:
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::Automatic;
};

class NavigationController : public ViewController {
 public:
  void pushViewController(std::shared_ptr<ViewController> controller);
  std::shared_ptr<ViewController> topViewController() const;
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }

 private:
  std::vector<std::shared_ptr<ViewController>> stack_;
};

class AlertController : public ViewController {
 public:
  AlertController(std::string title, std::string message)
      : title_(std::move(title)), message_(std::move(message)) {}
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }

 private:
  std::string title_;
  std::string message_;
};

}  // namespace wrenfeather::platform
