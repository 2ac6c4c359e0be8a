// Demo scene: the inbox. The service lists three messages; the first get-messages request
// synchronises and stores them (one list delivery per stored message), the application loads a
// card image, opens one message (read locally and on the service, "Read" event) and deletes
// another (trash, remote delete, "Delete" event).

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DemoScenes.h"
#include "Modules/Inbox/WFInboxMessage.h"
#include "Platform/Image.h"
#include "ServiceStandIn.h"
#include "Wrenfeather.h"

namespace {

using json = nlohmann::json;

// Builds one message as the service would send it. The creation time grows with the id (101 gives
// 1700000101, 103 gives 1700000103), which makes the highest id the newest. An empty card means
// the message has no image.
json message(int id, const std::string& subject, const std::string& content,
             const std::string& card) {
  return {{"id", id},
          {"sline", subject},
          {"content", content},
          {"blbl", "Read more"},
          {"burl", "https://example.test/offers/" + std::to_string(id)},
          {"phash", "phash-inbox-" + std::to_string(id)},
          {"read", 0},
          {"created", 1'700'000'000 + id},
          {"end", 2'000'000'000},
          {"card_url", card},
          {"bg_color", "#1E90FF"},
          {"fg_color", "#ffffff"},
          {"meta_data", {{"campaign", "winter"}}}};
}

void script(ServiceStandIn& standIn) {
  ServiceStandIn::Answer state;
  state.body =
      json{{"synchronisation_complete", true},
           {"notification",
            {{{"id", 101}, {"read", 0}}, {{"id", 102}, {"read", 0}}, {{"id", 103}, {"read", 0}}}}}
          .dump();
  standIn.script("GET", ".*/rich/mailbox", state);
  const std::string card = standIn.baseUrl() + "/cards/winter.png";
  const json bodies[] = {
      message(101, "Winter sale",
              "%3Ch1%3E30%25 off%3C%2Fh1%3E%3Cp%3ECaf&eacute; &amp; more%3C%2Fp%3E", card),
      message(102, "Your order", "%3Cp%3EOrder %23123 has shipped%3C%2Fp%3E", ""),
      message(103, "New arrivals", "%3Cp%3ESpring collection%3C%2Fp%3E", "")};
  for (const json& body : bodies) {
    ServiceStandIn::Answer answer;
    answer.body = body.dump();
    standIn.script("GET", ".*/rich/mailbox/messages/" + std::to_string(body["id"].get<int>()),
                   answer);
  }
  // A 4x2 card image: blue on top, white below.
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 8; ++i) {
    const bool top = i < 4;
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(top ? 30 : 255),
                                 static_cast<std::uint8_t>(top ? 144 : 255), 255, 255});
  }
  auto png =
      wrenfeather::platform::Image(4, 2, pixels).pngData().value_or(std::vector<std::uint8_t>{});
  ServiceStandIn::Answer image;
  image.body.assign(png.begin(), png.end());
  image.headers = {{"Content-Type", "image/png"}};
  standIn.script("GET", "/cards/winter.png", image);
}

void play(DemoContext& demo) {
  demo.step("the inbox: get messages (synchronises with the service)");
  std::vector<std::shared_ptr<WFInboxMessage>> messages;
  int deliveries = 0;
  Wrenfeather::getInboxMessagesWithCompletionHandler(
      [&](std::vector<std::shared_ptr<WFInboxMessage>> list, long unread) {
        ++deliveries;
        demo.say("list delivery " + std::to_string(deliveries) + ": " +
                 std::to_string(list.size()) + " message(s), " + std::to_string(unread) +
                 " unread");
        messages = std::move(list);
      });
  demo.waitFor([&] { return deliveries >= 3; });
  demo.spend(1.0);
  for (const auto& m : messages) {
    demo.say("  #" + std::to_string(m->messageId()) + " \"" + m->subject().value_or("") +
             "\" colours " + m->cardBackgroundColor() + "/" + m->cardForegroundColor() +
             ", html: " + m->htmlContent().value_or("(none)"));
  }
  if (messages.size() < 3) return;

  demo.step("load the card image of message #101 (downloaded, then cached in the inbox)");
  // The list is newest first; the message with the card is the oldest.
  bool loaded = false;
  messages.back()->loadImageWithCompletion([&](wrenfeather::platform::ImagePtr image) {
    demo.say(image ? "card image " + std::to_string(image->width()) + "x" +
                         std::to_string(image->height())
                   : std::string("no card image"));
    loaded = true;
  });
  demo.waitFor([&] { return loaded; });

  demo.step("open message #" + std::to_string(messages[0]->messageId()) + ", then open it again");
  int opened = 0;
  for (int i = 0; i < 2; ++i) {
    Wrenfeather::openInboxMessage(messages[0], [&](long unread) {
      demo.say("opened; unread now " + std::to_string(unread) + "; current phash " +
               Wrenfeather::phash().value_or("(none)"));
      ++opened;
    });
  }
  demo.waitFor([&] { return opened == 2; });

  demo.step("delete message #" + std::to_string(messages[1]->messageId()));
  bool deleted = false;
  Wrenfeather::deleteInboxMessage(messages[1], [&](long unread) {
    demo.say("deleted; unread now " + std::to_string(unread));
    deleted = true;
  });
  demo.waitFor([&] { return deleted; });
  demo.spend(2.0);
}

const DemoSceneRegistration registration{"inbox", 30, script, play};

}  // namespace
