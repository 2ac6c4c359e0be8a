/*
 * Holds a picture either as raw pixels or as the encoded bytes it came from, and turns one into
 * the other through the process-wide codec. A non-empty encoded_ marks the second form, and both
 * rgba and pngData branch on it. imageWithData decodes once to validate the data and learn its
 * size, so later pixel reads go back to whichever codec is installed by then.
 */
#include "Platform/Image.h"

#include <cstring>
#include <utility>

#include "Platform/Linux/LinuxImageCodec.h"
#include "Platform/SharedPort.h"

namespace wrenfeather::platform {

Image::Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {}

namespace {

bool isPNG(const std::vector<std::uint8_t>& data) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test comes first so that memcmp never reads past the end of shorter data.
  return data.size() >= sizeof kSignature &&
         std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

}  // namespace

// The empty tag type alone tells this constructor from the pixel one, whose other parameters have
// the same types.
Image::Image(Encoded, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> encoded)
    : width_(width), height_(height), encoded_(std::move(encoded)) {}

std::vector<std::uint8_t> Image::rgba() const {
  if (encoded_.empty()) return rgba_;
  ImagePtr decoded = ImageCodec::shared()->decode(encoded_);
  return decoded ? decoded->rgba() : std::vector<std::uint8_t>();
}

ImagePtr Image::imageWithData(const std::vector<std::uint8_t>& data) {
  // A full decode proves the bytes are an image; its pixels are dropped at once.
  ImagePtr decoded = ImageCodec::shared()->decode(data);
  if (!decoded) return nullptr;
  // make_shared could not reach the private constructor.
  return std::shared_ptr<const Image>(
      new Image(Encoded{}, decoded->width(), decoded->height(), data));
}

std::optional<std::vector<std::uint8_t>> Image::pngData() const {
  if (!encoded_.empty() && isPNG(encoded_)) return encoded_;
  if (encoded_.empty()) return ImageCodec::shared()->encodePNG(*this);
  // Encoded bytes of another format, such as JPEG, are decoded into a temporary pixel image for
  // the encoder.
  return ImageCodec::shared()->encodePNG(Image(width_, height_, rgba()));
}

std::shared_ptr<ImageCodec> ImageCodec::shared() {
  return SharedPort<ImageCodec>::instance().get([] { return std::make_shared<LinuxImageCodec>(); });
}

void ImageCodec::setShared(std::shared_ptr<ImageCodec> codec) {
  SharedPort<ImageCodec>::instance().set(std::move(codec));
}

}  // namespace wrenfeather::platform
