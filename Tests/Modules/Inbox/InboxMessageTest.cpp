#include <png.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Wrenfeather+Internals.h"
#include "Modules/Inbox/WFInboxMessage.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Platform/Dispatch.h"
#include "Platform/Image.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"
#include "Wrenfeather.h"

namespace {

TEST(InboxMessageTest, ColoursReplaceTheDefaultsOnlyWhenValid) {
  WFInboxMessage plain;
  EXPECT_EQ(plain.cardBackgroundColor(), "#FFFFFF");
  EXPECT_EQ(plain.cardForegroundColor(), "#000000");
  EXPECT_EQ(plain.messageId(), 0u);
  EXPECT_FALSE(plain.subject().has_value());

  struct Case {
    std::optional<std::string> colour;
    bool valid;
  };
  // A colour needs '#' and exactly six characters after it, with nothing in front. The accepted
  // set is wider than the hex digits: ':' to '?' and '@', which lie between '9' and 'A' in ASCII,
  // pass as well, while 'G' does not.
  const Case cases[] = {
      {"#A1B2C3", true},  {"#a1b2c3", true},   {"#000000", true},   {"#:;<=>?", true},
      {"#@@@@@@", true},  {"#A1B2C", false},   {"#A1B2C3D", false}, {"A1B2C3", false},
      {"#G1B2C3", false}, {" #A1B2C3", false}, {"", false},         {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour.value_or("(none)"));
    // The same colour goes in as background and foreground. A refused one therefore shows up as
    // two different defaults, white and black.
    WFInboxMessage m(1, {}, "s", "c", "l", "u", "p", 0, 1.0, 2.0, "card", c.colour, c.colour,
                     nlohmann::json{{"a", 1}});
    EXPECT_EQ(m.cardBackgroundColor(), c.valid ? *c.colour : "#FFFFFF");
    EXPECT_EQ(m.cardForegroundColor(), c.valid ? *c.colour : "#000000");
    EXPECT_EQ(m.cardImage(), "card");
    EXPECT_EQ(m.metadata(), nlohmann::json({{"a", 1}}));
  }
}

// The image chain over the facade's own inbox, since a message reads the tracking id there.
class InboxImageTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    standIn_.start();
    logger_ = RecordingLogger::install();
    Wrenfeather::setURLs(std::make_shared<StandInURLs>(standIn_));
    service_ = WFFacadeInternals().inboxService();
    ASSERT_TRUE(service_);
    // Waits for the schema check, so that storeRow finds its table.
    service_->backgroundQueue()->barrier();
    // One opaque red pixel and one blue pixel with alpha 128. The alpha is byte 7 of the RGBA
    // data, which a test reads back to show that transparency survives.
    const wrenfeather::platform::Image image(2, 1, {255, 0, 0, 255, 0, 0, 255, 128});
    png_ = *image.pngData();
    StandInAnswer card = answer(200, std::string(png_.begin(), png_.end()));
    card.headers = {{"Content-Type", "image/png"}};
    standIn_.script("GET", "/card.png", card);
    standIn_.script("GET", "/missing.png", answer(404, "no"));
    standIn_.script("GET", "/text.png", answer(200, "not an image"));
  }

  std::string cardUrl(const std::string& path) const { return standIn_.baseUrl() + path; }

  // Runs one statement that returns no rows. When `blob` is given, the SQL must contain a single
  // placeholder for it.
  void exec(const std::string& sql, const std::vector<std::uint8_t>* blob = nullptr) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(documentsFile("AppInboxV2Plus.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    if (blob)
      sqlite3_bind_blob(statement, 1, blob->data(), static_cast<int>(blob->size()),
                        SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  // Gives "no row", "NULL" or the stored bytes, so a test can tell a missing row from a row
  // without an image.
  std::string cachedImage(std::uint64_t id) {
    sqlite3* db = nullptr;
    sqlite3_open(documentsFile("AppInboxV2Plus.db").c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(
        db, ("SELECT CARD_IMAGE FROM RICH_INBOX WHERE NOTIF_ID = " + std::to_string(id)).c_str(),
        -1, &statement, nullptr);
    std::string out = "no row";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // The length comes from SQLite, because PNG data contains zero bytes that would cut a C
      // string short.
      out = sqlite3_column_type(statement, 0) == SQLITE_NULL
                ? "NULL"
                : std::string(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
  }
  // CARD_IMAGE is not named in the insert, so the row starts without a cached image.
  void storeRow(std::uint64_t id, const std::string& trackingId) {
    exec("INSERT INTO RICH_INBOX (TRACKING_ID, NOTIF_ID, END) VALUES ('" + trackingId + "', " +
         std::to_string(id) + ", 2000000000)");
  }
  // Each call makes a new object with no image in memory, so its first load has to use the cache
  // or the network.
  std::shared_ptr<WFInboxMessage> message(std::uint64_t id, std::optional<std::string> card) {
    return std::make_shared<WFInboxMessage>(id, service_, "s", "c", "l", "u", "p", 0, 1.0, 2e9,
                                            std::move(card), std::nullopt, std::nullopt,
                                            std::nullopt);
  }
  // Loads and waits for the completion; counts its calls.
  wrenfeather::platform::ImagePtr load(const std::shared_ptr<WFInboxMessage>& m) {
    // Shared pointers keep the counter and the result alive if a second call arrives after the
    // function has returned.
    auto calls = std::make_shared<int>(0);
    auto got = std::make_shared<wrenfeather::platform::ImagePtr>();
    m->loadImageWithCompletion([calls, got](wrenfeather::platform::ImagePtr image) {
      EXPECT_TRUE(wrenfeather::platform::Dispatch::isMainThread());
      ++*calls;
      *got = std::move(image);
    });
    EXPECT_TRUE(wrenfeather::platform::Dispatch::runUntil([calls] { return *calls > 0; }));
    // The barrier lets work still on the queue finish, so a cachedImage that follows reads a
    // settled column. The pump then delivers whatever was posted to the main thread, so a second
    // call of the completion would be counted below.
    service_->backgroundQueue()->barrier();
    pump();
    EXPECT_EQ(*calls, 1);
    return *got;
  }
  void TearDown() override {
    // Tasks still running may need the server, so they finish before it stops.
    settle();
    standIn_.stop();
    PlatformFixture::TearDown();
  }
  void settle() {
    ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
        [this] { return app()->outstandingBackgroundTasks() == 0; }, 15.0));
    pump();
  }
  static StandInAnswer answer(int status, std::string body) {
    StandInAnswer scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    return scripted;
  }
  std::size_t cardRequests(const std::string& path) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& request : standIn_.requests()) n += request.path == path;
    return n;
  }

  ServiceStandIn standIn_;
  std::shared_ptr<RecordingLogger> logger_;

  std::shared_ptr<WFInboxService> service_;
  std::vector<std::uint8_t> png_;
};

TEST_F(InboxImageTest, DownloadIsCachedAndThenServedFromCacheAndMemory) {
  storeRow(5, Wrenfeather::trackingId());
  auto m = message(5, cardUrl("/card.png"));

  auto image = load(m);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 2u);
  EXPECT_EQ(image->rgba()[7], 128);
  // The very same object is expected, not a copy, so the message keeps what it delivered.
  EXPECT_EQ(m->loadedImage(), image);
  EXPECT_EQ(cardRequests("/card.png"), 1u);
  const std::string cached = cachedImage(5);
  // Compares decoded pixels, so the test does not depend on how the cached bytes were encoded.
  EXPECT_EQ(wrenfeather::platform::Image::imageWithData({cached.begin(), cached.end()})->rgba(),
            image->rgba());

  // Pointer equality shows that the second load reused the image in memory and decoded nothing.
  EXPECT_EQ(load(m), image) << "from memory";
  // The new message has nothing in memory. Its image has equal pixels while the request count
  // stays at 1, so it came from the database.
  auto again = message(5, cardUrl("/card.png"));
  auto fromCache = load(again);
  ASSERT_TRUE(fromCache);
  EXPECT_EQ(fromCache->rgba(), image->rgba());
  EXPECT_EQ(cardRequests("/card.png"), 1u) << "the cache answered";
}

TEST_F(InboxImageTest, CardsWithoutAWebImageLoadNothing) {
  storeRow(6, Wrenfeather::trackingId());
  // A real PNG on disk: if a file address were ever followed, the load would succeed and the test
  // would fail.
  const std::string secret = scratchPath() + "/secret.png";
  {
    std::FILE* f = std::fopen(secret.c_str(), "wb");
    std::fwrite(png_.data(), 1, png_.size(), f);
    std::fclose(f);
  }
  struct Case {
    const char* what;
    std::optional<std::string> card;
    bool notWeb;  // refused by the library itself, before any request
  };
  // Only an address with a scheme other than the web's logs the warning. A missing or malformed
  // address does not, and neither does a web address whose answer is unusable.
  const Case cases[] = {{"no address", std::nullopt, false},
                        {"empty", "", false},
                        {"not a URL", "::not a url::", false},
                        {"a local file", "file://" + secret, true},
                        {"another scheme", "ftp://127.0.0.1/card.png", true},
                        {"not found", cardUrl("/missing.png"), false},
                        {"not an image", cardUrl("/text.png"), false}};
  const std::string notWebLine = "Skipping image download as the card image is not a web address";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The logger keeps the lines of earlier cases, so each case compares against the count before
    // its own load.
    const std::size_t warnings = logger_->messages(WFLogLevelWarn, notWebLine).size();
    auto m = message(6, c.card);
    EXPECT_EQ(load(m), nullptr);
    EXPECT_EQ(m->loadedImage(), nullptr);
    // "NULL" and not "no row": the row was there to receive an image, and nothing was written to
    // it.
    EXPECT_EQ(cachedImage(6), "NULL");
    EXPECT_EQ(logger_->messages(WFLogLevelWarn, notWebLine).size() - warnings, c.notWeb ? 1u : 0u);
  }
  auto nothing = message(6, std::nullopt);
  load(nothing);
  const auto lines = logger_->messages(WFLogLevelDebug);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Skipping image download as card has no image"),
            lines.end());
}

TEST_F(InboxImageTest, ACardBeyondTheSizeCapIsNoImage) {
  // A valid PNG of noise, so it cannot compress below the cap.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 1800;
  image.height = 1600;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(std::size_t{1800} * 1600 * 4);
  // The fixed seed makes the same pixels on every run. Noise hardly compresses, so the PNG stays
  // near the raw size of 1800 * 1600 * 4 = 11,520,000 bytes.
  std::mt19937 random(3);
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size needed. The second call writes the data and
  // sets `size` to the bytes used, to which the vector is then cut.
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> big(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, big.data(), &size, 0, pixels.data(), 0, nullptr));
  big.resize(size);
  // These checks guard the test itself: the data is over the cap and still decodes as an image, so
  // a refused load points to the size and not to damaged bytes.
  ASSERT_GT(big.size(), WFInboxMessage::kMaxCardImageBytes);
  ASSERT_LT(big.size(), 12u * 1024u * 1024u);
  ASSERT_TRUE(wrenfeather::platform::Image::imageWithData(big)) << "the bytes are an image";
  StandInAnswer card = answer(200, std::string(big.begin(), big.end()));
  card.headers = {{"Content-Type", "image/png"}};
  standIn_.script("GET", "/big.png", card);

  storeRow(10, Wrenfeather::trackingId());
  auto m = message(10, cardUrl("/big.png"));
  EXPECT_EQ(load(m), nullptr);
  EXPECT_EQ(m->loadedImage(), nullptr);
  // The request did go out, so the card was refused because of its answer and not skipped
  // beforehand.
  EXPECT_EQ(cardRequests("/big.png"), 1u);
  EXPECT_EQ(cachedImage(10), "NULL");
}

TEST_F(InboxImageTest, FailedDownloadKeepsWhatTheCacheHolds) {
  storeRow(7, Wrenfeather::trackingId());
  // Three bytes that are no image, so the cache cannot serve the load and the message goes on to
  // the download, which answers 404.
  const std::vector<std::uint8_t> garbage = {'x', 'y', 'z'};
  exec("UPDATE RICH_INBOX SET CARD_IMAGE = ? WHERE NOTIF_ID = 7", &garbage);
  EXPECT_EQ(load(message(7, cardUrl("/missing.png"))), nullptr);
  // The bytes are unchanged: a failed download neither clears nor overwrites the column.
  EXPECT_EQ(cachedImage(7), "xyz");
}

TEST_F(InboxImageTest, NewTrackingIdMissesTheCacheAndDownloadsEachTime) {
  storeRow(8, Wrenfeather::trackingId());
  // The row was stored under the previous id and is not moved to the new one. Lookup and save both
  // go by the current id, so neither finds it.
  Wrenfeather::setTrackingId(std::string("@WF@0000000000000000000000000002"));
  for (int round = 1; round <= 2; ++round) {
    // A new message per round rules out memory, so round 1 expects one request and round 2 expects
    // two.
    auto image = load(message(8, cardUrl("/card.png")));
    EXPECT_TRUE(image);
    EXPECT_EQ(cardRequests("/card.png"), static_cast<std::size_t>(round));
  }
  EXPECT_EQ(cachedImage(8), "NULL") << "saved under the new tracking id: no row changed";
  auto lines = logger_->messages(WFLogLevelDebug);
  // The line is logged on both rounds although no row changed, so it does not prove that the cache
  // holds the image.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Inbox: saved image for message 8"), 2);
}

TEST_F(InboxImageTest, FacadeHandsOnlyTheUnreadCount) {
  storeRow(9, Wrenfeather::trackingId());
  std::vector<long> counts;
  auto m = message(9, std::nullopt);
  Wrenfeather::openInboxMessage(m, [&](long n) { counts.push_back(n); });
  // An empty callback is accepted, so `counts` ends with two entries, one from the first open and
  // one from the delete.
  Wrenfeather::openInboxMessage(m, nullptr);
  Wrenfeather::deleteInboxMessage(m, [&](long n) { counts.push_back(n); });
  // The callbacks refer to the local `counts`, so all work has to finish before it is read and
  // before the test returns.
  service_->backgroundQueue()->barrier();
  settle();
  EXPECT_EQ(counts, (std::vector<long>{0, 0}));
  // The value "p" is the one message() gives to each message, and the facade reports it after the
  // opens above.
  EXPECT_EQ(Wrenfeather::phash(), "p");

  // Scripted only now, so it serves the list request below, which should deliver an empty list.
  standIn_.script("GET", ".*/rich/mailbox",
                  answer(200, R"({"synchronisation_complete":true,"notification":[]})"));
  std::vector<std::size_t> lists;
  Wrenfeather::getInboxMessagesWithCompletionHandler(
      [&](std::vector<std::shared_ptr<WFInboxMessage>> list, long) {
        lists.push_back(list.size());
      });
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil([&] { return !lists.empty(); }));
  EXPECT_EQ(lists, std::vector<std::size_t>{0});
}

}  // namespace
