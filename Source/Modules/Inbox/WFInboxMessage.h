#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <wrenfeather/Platform/Image.h>

class WFInboxService;

// One message of the rich inbox, as the inbox hands it to the application and takes it back to
// open or delete it. Besides its texts, times and read state it carries the look of its card
// (an image address and two colours, "#RRGGBB") and loads the card image on request: from
// memory, else from the inbox's cache, else by downloading it.
//
// Thread: the main thread. The fields are plain values (no lock); loadImageWithCompletion and
// loadExternalImage are meant for the main thread, set `loadedImage` there and call back on the
// main queue. Make messages with std::make_shared: an image load keeps its message alive until
// it has called back. Ownership: the inbox service is not owned (it lives for the process).
class WFInboxMessage : public std::enable_shared_from_this<WFInboxMessage> {
 public:
  using ImageCompletion = std::function<void(wrenfeather::platform::ImagePtr image)>;

  // A message with only the default colours: background "#FFFFFF", foreground "#000000".
  WFInboxMessage();
  // Every field from the arguments (the content becomes htmlContent, the card URL cardImage);
  // a colour replaces its default only when it is "#" and six characters of the range 0-F,
  // either case.
  WFInboxMessage(std::uint64_t notifID, std::weak_ptr<WFInboxService> fromService,
                 std::optional<std::string> subject, std::optional<std::string> content,
                 std::optional<std::string> label, std::optional<std::string> url,
                 std::optional<std::string> phash, std::int64_t read, double created, double end,
                 std::optional<std::string> cardUrl, std::optional<std::string> backgroundColor,
                 std::optional<std::string> foregroundColor,
                 std::optional<nlohmann::json> withMetadata);

  // The card image: at once from memory when loaded, else from the cache of the inbox database
  // (under the current tracking id), else downloaded (http and https only) and then cached.
  // Returns at once; `completion` (may be empty) runs once on the main queue, with the image or
  // nullptr.
  void loadImageWithCompletion(ImageCompletion completion);
  // The download branch of loadImageWithCompletion.
  void loadExternalImage(ImageCompletion completion);

  std::uint64_t messageId() const { return messageId_; }
  void setMessageId(std::uint64_t messageId) { messageId_ = messageId; }
  const std::optional<std::string>& subject() const { return subject_; }
  void setSubject(std::optional<std::string> subject) { subject_ = std::move(subject); }
  // The decoded HTML body with the viewport meta tag in front.
  const std::optional<std::string>& htmlContent() const { return htmlContent_; }
  void setHtmlContent(std::optional<std::string> html) { htmlContent_ = std::move(html); }
  const std::optional<std::string>& label() const { return label_; }
  void setLabel(std::optional<std::string> label) { label_ = std::move(label); }
  const std::optional<std::string>& url() const { return url_; }
  void setUrl(std::optional<std::string> url) { url_ = std::move(url); }
  const std::optional<std::string>& phash() const { return phash_; }
  void setPhash(std::optional<std::string> phash) { phash_ = std::move(phash); }
  // 0 unread, anything else read.
  std::int64_t read() const { return read_; }
  void setRead(std::int64_t read) { read_ = read; }
  // Seconds since 1970.
  double created() const { return created_; }
  void setCreated(double created) { created_ = created; }
  double end() const { return end_; }
  void setEnd(double end) { end_ = end; }
  // The service's "meta_data" object; set only at construction.
  const std::optional<nlohmann::json>& metadata() const { return metadata_; }
  // The card image's address.
  const std::optional<std::string>& cardImage() const { return cardImage_; }
  void setCardImage(std::optional<std::string> cardImage) { cardImage_ = std::move(cardImage); }
  const std::string& cardBackgroundColor() const { return cardBackgroundColor_; }
  void setCardBackgroundColor(std::string color) { cardBackgroundColor_ = std::move(color); }
  const std::string& cardForegroundColor() const { return cardForegroundColor_; }
  void setCardForegroundColor(std::string color) { cardForegroundColor_ = std::move(color); }
  std::weak_ptr<WFInboxService> service() const { return service_; }
  void setService(std::weak_ptr<WFInboxService> service) { service_ = std::move(service); }
  // The card image once loaded; memory only.
  const wrenfeather::platform::ImagePtr& loadedImage() const { return loadedImage_; }
  void setLoadedImage(wrenfeather::platform::ImagePtr image) { loadedImage_ = std::move(image); }

  // Largest card image body that is decoded; a larger answer counts as a failed download.
  static constexpr std::size_t kMaxCardImageBytes = 10u * 1024u * 1024u;

 private:
  std::uint64_t messageId_ = 0;
  std::optional<std::string> subject_;
  std::optional<std::string> htmlContent_;
  std::optional<std::string> label_;
  std::optional<std::string> url_;
  std::optional<std::string> phash_;
  std::int64_t read_ = 0;
  double created_ = 0;
  double end_ = 0;
  std::optional<nlohmann::json> metadata_;
  std::optional<std::string> cardImage_;
  std::string cardBackgroundColor_;
  std::string cardForegroundColor_;
  std::weak_ptr<WFInboxService> service_;
  wrenfeather::platform::ImagePtr loadedImage_;
};
