/*
 * Holds one inbox message and finds its card image. A load tries the image in memory, then the one
 * the service has stored, then a download from the card address; a downloaded image is kept in
 * memory and handed to the service for saving. Callbacks hold a shared reference to the message,
 * so it lives until they finish, while the service is held weakly and looked up again at each
 * step. Completions are posted to the main queue, with a null image when nothing was found.
 */
#include "Modules/Inbox/WFInboxMessage.h"

#include <uriparser/Uri.h>

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "Categories/NSString+WFUtils.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/WFURLSession.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Platform/Dispatch.h"
#include "Platform/HTTPSession.h"

namespace {

constexpr const char* kDefaultBackground = "#FFFFFF";
constexpr const char* kDefaultForeground = "#000000";
constexpr const char* kColourPattern = "^#[0-F]{6}$";

// The colour check is a pure function of the text and lists repeat the same few colours, so
// each thread remembers its answers (a bounded table) instead of compiling the pattern per
// message.
bool isValidColour(const std::string& colour) {
  // One table per thread needs no lock.
  thread_local std::unordered_map<std::string, bool> answers;
  constexpr std::size_t kMaxRemembered = 256;
  auto found = answers.find(colour);
  if (found != answers.end()) return found->second;
  const bool valid =
      wrenfeather::matchesRegex(colour, kColourPattern, WFRegularExpressionCaseInsensitive);
  // Emptying the whole table keeps it at 256 entries or fewer without tracking which are old. A
  // forgotten colour is simply checked again.
  if (answers.size() >= kMaxRemembered) answers.clear();
  answers.emplace(colour, valid);
  return valid;
}

// The scheme of an absolute URL, lower-cased; nullopt when the text is not an absolute URL.
std::optional<std::string> urlScheme(const std::string& text) {
  UriUriA uri;
  const char* errorPos = nullptr;
  // A failed parse has already released its own memory, so only a successful one needs
  // uriFreeUriMembersA below.
  if (uriParseSingleUriA(&uri, text.c_str(), &errorPos) != URI_SUCCESS) return std::nullopt;
  std::optional<std::string> scheme;
  // A relative reference such as "img/a.png" parses well but has no scheme, and gives nullopt.
  if (uri.scheme.first && uri.scheme.afterLast > uri.scheme.first) {
    std::string found(uri.scheme.first, uri.scheme.afterLast);
    for (char& c : found) {
      // Schemes ignore case, so "HTTPS" has to become "https" for the comparison in
      // loadExternalImage. Only ASCII letters are changed, whatever the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    scheme = found;
  }
  uriFreeUriMembersA(&uri);
  return scheme;
}

// The completion is posted even when the image is at hand, so a caller on the main queue never has
// it run inside its own call. The posted block holds its own reference to the image.
void complete(const WFInboxMessage::ImageCompletion& completion,
              wrenfeather::platform::ImagePtr image) {
  if (!completion) return;
  wrenfeather::platform::Dispatch::mainQueue()->async([completion, image] { completion(image); });
}

}  // namespace

WFInboxMessage::WFInboxMessage()
    : cardBackgroundColor_(kDefaultBackground), cardForegroundColor_(kDefaultForeground) {}

// Delegating to the default constructor sets white and black first; a colour that is absent or
// fails the check leaves that default in place.
WFInboxMessage::WFInboxMessage(std::uint64_t notifID, std::weak_ptr<WFInboxService> fromService,
                               std::optional<std::string> subject,
                               std::optional<std::string> content, std::optional<std::string> label,
                               std::optional<std::string> url, std::optional<std::string> phash,
                               std::int64_t read, double created, double end,
                               std::optional<std::string> cardUrl,
                               std::optional<std::string> backgroundColor,
                               std::optional<std::string> foregroundColor,
                               std::optional<nlohmann::json> withMetadata)
    : WFInboxMessage() {
  service_ = std::move(fromService);
  messageId_ = notifID;
  subject_ = std::move(subject);
  htmlContent_ = std::move(content);
  label_ = std::move(label);
  url_ = std::move(url);
  phash_ = std::move(phash);
  read_ = read;
  created_ = created;
  end_ = end;
  cardImage_ = std::move(cardUrl);
  metadata_ = std::move(withMetadata);
  if (backgroundColor && isValidColour(*backgroundColor)) {
    cardBackgroundColor_ = std::move(*backgroundColor);
  }
  if (foregroundColor && isValidColour(*foregroundColor)) {
    cardForegroundColor_ = std::move(*foregroundColor);
  }
}

void WFInboxMessage::loadImageWithCompletion(ImageCompletion completion) {
  if (loadedImage_) {
    complete(completion, loadedImage_);
    return;
  }
  auto self = weak_from_this().lock();
  if (!self) {  // not owned by a shared_ptr: nothing may refer to it once this returns
    complete(completion, nullptr);
    return;
  }
  // Without a service there is no stored image to ask for, so the stored lookup is skipped.
  auto service = service_.lock();
  if (!service) {
    self->loadExternalImage(std::move(completion));
    return;
  }
  // The captured self keeps the message alive until the service answers. An empty answer means no
  // stored image, and the search goes on to the card address.
  service->loadImageForNotificationId(
      messageId_, service->currentTrackingId(),
      [self, completion = std::move(completion)](wrenfeather::platform::ImagePtr image) {
        self->loadedImage_ = std::move(image);
        if (self->loadedImage_) {
          complete(completion, self->loadedImage_);
          return;
        }
        self->loadExternalImage(completion);
      });
}

void WFInboxMessage::loadExternalImage(ImageCompletion completion) {
  std::optional<std::string> scheme;
  if (cardImage_ && !cardImage_->empty()) scheme = urlScheme(*cardImage_);
  // An image already in memory wins whatever the address is, even one that would be refused below.
  if (loadedImage_) {
    complete(completion, loadedImage_);
    return;
  }
  // Covers an absent or empty address as well as text that is not an absolute URL. This is
  // ordinary for a card and logged at debug level, unlike the warning below.
  if (!scheme) {
    WFLogMessage(WFLogLevelDebug, "Skipping image download as card has no image");
    complete(completion, nullptr);
    return;
  }
  // Only the web: a card address must never make the library read local files or other
  // schemes.
  auto service = service_.lock();
  // The HTTP session belongs to the service, so once the service is gone even an "https" address
  // ends with a null image.
  auto urlSession = service ? service->urlSession() : nullptr;
  auto session = urlSession ? urlSession->session() : nullptr;
  if ((*scheme != "http" && *scheme != "https") || !session) {
    WFLogMessage(WFLogLevelWarn, "Skipping image download as the card image is not a web address");
    complete(completion, nullptr);
    return;
  }

  auto self = weak_from_this().lock();
  if (!self) {
    complete(completion, nullptr);
    return;
  }
  wrenfeather::platform::HTTPRequest request;
  request.url = *cardImage_;
  request.method = "GET";
  auto task = session->dataTask(
      std::move(request),
      [self, completion](std::optional<std::vector<std::uint8_t>> data,
                         std::optional<wrenfeather::platform::HTTPResponse> response,
                         wrenfeather::platform::ErrorPtr error) {
        // Off the main queue: checks and decoding never hold up the application.
        wrenfeather::platform::ImagePtr image;
        // All conditions must hold before the data is decoded: no error, a status from 200 to 299,
        // a body, and a size within the limit. A 404 page, for example, is never handed to the
        // decoder.
        const bool answered = !error && response && response->statusCode >= 200 &&
                              response->statusCode <= 299 && data &&
                              data->size() <= kMaxCardImageBytes;
        if (answered) image = wrenfeather::platform::Image::imageWithData(*data);
        // Back to the main queue before the message is touched: the image is stored and the
        // service used there.
        wrenfeather::platform::Dispatch::mainQueue()->async([self, completion, image] {
          if (!image) {
            // Nothing to cache: a failed download must not wipe an image another copy of this
            // message may have saved.
            complete(completion, nullptr);
            return;
          }
          self->loadedImage_ = image;
          // Looked up again because the service may have gone during the download. The image is
          // then delivered without being saved.
          auto service = self->service_.lock();
          if (!service) {
            complete(completion, self->loadedImage_);
            return;
          }
          // The completion waits for the save to call back. The tracking id is the one current
          // now, which may differ from the one used for the stored lookup.
          service->saveImage(self->loadedImage_, self->messageId_, service->currentTrackingId(),
                             [self, completion] { complete(completion, self->loadedImage_); });
        });
      });
  if (task) task->resume();
}
