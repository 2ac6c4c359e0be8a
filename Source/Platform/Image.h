#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace wrenfeather::platform {

// A bitmap of 8-bit RGBA pixels, rows top to bottom, no padding. Immutable; shared between
// threads as ImagePtr.
//
// An image made from encoded bytes (imageWithData) keeps those bytes, not its pixels: a large
// picture costs its file size while it is held, and its pixels only while they are used.
class Image {
 public:
  // REQUIRES: rgba.size() == width * height * 4.
  Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The pixels; decoded again on each call for an image made from encoded bytes (empty if the
  // shared codec no longer reads them).
  std::vector<std::uint8_t> rgba() const;

  // Decodes PNG or JPEG bytes with the shared codec; nullptr for any other bytes, for data that
  // does not decode completely, and for images beyond the codec's limits.
  static std::shared_ptr<const Image> imageWithData(const std::vector<std::uint8_t>& data);
  // The image's PNG form: the encoded bytes themselves when they are PNG, else from the shared
  // codec; nullopt when it cannot be encoded.
  std::optional<std::vector<std::uint8_t>> pngData() const;

 private:
  struct Encoded {};
  Image(Encoded, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> encoded);

  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> rgba_;     // an image made from pixels
  std::vector<std::uint8_t> encoded_;  // an image made from encoded bytes
};

using ImagePtr = std::shared_ptr<const Image>;

// Limits a codec applies before it allocates pixels. The header is read first, so an image that
// claims more pixels than this is refused without decoding it.
struct ImageLimits {
  std::uint64_t maxPixels = 16u * 1024u * 1024u;  // 64 MiB of RGBA
  std::uint32_t maxDimension = 16384;
};

// The image codec port: decoding of encoded bytes and the PNG form of a bitmap. Stateless and
// thread-safe: any thread may call it, concurrently. Nothing it does throws.
class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // A bitmap, or nullptr when the bytes are not an image the codec reads (or exceed its limits).
  virtual ImagePtr decode(const std::vector<std::uint8_t>& data) const = 0;
  // The PNG encoding of `image`, or nullopt when it cannot be encoded.
  virtual std::optional<std::vector<std::uint8_t>> encodePNG(const Image& image) const = 0;

  // The process codec: the libpng/libjpeg one unless a host installed another.
  static std::shared_ptr<ImageCodec> shared();
  static void setShared(std::shared_ptr<ImageCodec> codec);
};

}  // namespace wrenfeather::platform
