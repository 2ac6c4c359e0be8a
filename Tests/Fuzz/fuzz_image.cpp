// The image decoder over card-image bytes (PNG and JPEG): any bytes give an image within the
// limits or none, and what decodes encodes again as PNG. The limits are small here so that a
// header claiming a huge bitmap is refused before its memory is taken and each input stays fast.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Platform/Image.h"
#include "Platform/Linux/LinuxImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wrenfeather::platform::ImageLimits limits;
  limits.maxPixels = 1u << 20;
  limits.maxDimension = 4096;
  static const wrenfeather::platform::LinuxImageCodec* codec =
      new wrenfeather::platform::LinuxImageCodec(limits);
  const std::vector<std::uint8_t> bytes(data, data + size);
  const wrenfeather::platform::ImagePtr image = codec->decode(bytes);
  if (!image) return 0;
  if (image->width() == 0 || image->height() == 0 || image->width() > limits.maxDimension ||
      image->height() > limits.maxDimension ||
      static_cast<std::uint64_t>(image->width()) * image->height() > limits.maxPixels) {
    std::abort();
  }
  if (!codec->encodePNG(*image)) std::abort();
  return 0;
}
