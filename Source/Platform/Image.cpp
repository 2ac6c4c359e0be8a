#include "Platform/Image.h"

#include <utility>

#include "Platform/Linux/LinuxImageCodec.h"
#include "Platform/SharedPort.h"

namespace wrenfeather::platform {

Image::Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {}

ImagePtr Image::imageWithData(const std::vector<std::uint8_t>& data) {
  return ImageCodec::shared()->decode(data);
}

std::optional<std::vector<std::uint8_t>> Image::pngData() const {
  return ImageCodec::shared()->encodePNG(*this);
}

std::shared_ptr<ImageCodec> ImageCodec::shared() {
  return SharedPort<ImageCodec>::instance().get([] { return std::make_shared<LinuxImageCodec>(); });
}

void ImageCodec::setShared(std::shared_ptr<ImageCodec> codec) {
  SharedPort<ImageCodec>::instance().set(std::move(codec));
}

}  // namespace wrenfeather::platform
