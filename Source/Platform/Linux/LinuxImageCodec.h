#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <wrenfeather/Platform/Image.h>

namespace wrenfeather::platform {

// The image codec on libpng (PNG in and out) and libjpeg (JPEG in). Bytes are told apart by
// their signature; anything else is no image. Headers are checked against the limits before any
// pixel memory is allocated. Grey, palette and 16-bit PNGs and grey or colour JPEGs all come out
// as 8-bit RGBA (JPEG alpha 255). Stateless; thread-safe.
class LinuxImageCodec final : public ImageCodec {
 public:
  explicit LinuxImageCodec(ImageLimits limits = {}) : limits_(limits) {}

  ImagePtr decode(const std::vector<std::uint8_t>& data) const override;
  std::optional<std::vector<std::uint8_t>> encodePNG(const Image& image) const override;

 private:
  ImagePtr decodePNG(const std::vector<std::uint8_t>& data) const;
  ImagePtr decodeJPEG(const std::vector<std::uint8_t>& data) const;
  bool withinLimits(std::uint64_t width, std::uint64_t height) const;

  ImageLimits limits_;
};

}  // namespace wrenfeather::platform
