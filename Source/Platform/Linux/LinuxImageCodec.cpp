#include "Platform/Linux/LinuxImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

namespace wrenfeather::platform {

namespace {

constexpr std::uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The length is compared first so that memcmp cannot read past short or empty input.
bool isPNG(const std::vector<std::uint8_t>& data) {
  return data.size() >= sizeof kPNGSignature &&
         std::memcmp(data.data(), kPNGSignature, sizeof kPNGSignature) == 0;
}

bool isJPEG(const std::vector<std::uint8_t>& data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the
// decoder's set-up point instead (no C++ object with a destructor lives between the two).
// Warnings (data that ends early, corrupt data that libjpeg papers over) are remembered: such a
// decode is no image.
struct JPEGErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool warned;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<JPEGErrorManager*>(info->err);
  std::longjmp(manager->jump, 1);
}

void jpegEmitMessage(j_common_ptr info, int level) {
  // Level -1 is a warning; higher levels are trace messages.
  if (level < 0) reinterpret_cast<JPEGErrorManager*>(info->err)->warned = true;
}
void jpegSilenceMessage(j_common_ptr) {}

// Decodes into `rgba` (4 bytes per pixel, alpha 255) after `accept` has approved the header's
// size.
// Returns false on any decoding error. Plain C state only: the jump may skip nothing that needs
// destroying.
bool decodeJPEGInto(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& rgba,
                    std::uint32_t& width, std::uint32_t& height,
                    bool (*accept)(const void*, std::uint64_t, std::uint64_t),
                    const void* acceptContext) {
  jpeg_decompress_struct info;
  JPEGErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpegErrorExit;
  errors.base.emit_message = jpegEmitMessage;
  errors.base.output_message = jpegSilenceMessage;
  errors.warned = false;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      !accept(acceptContext, info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Straight into RGBA: no second full-size buffer.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  if (info.output_components != 4) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  width = info.output_width;
  height = info.output_height;
  const std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
  rgba.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height && !errors.warned) {
    JSAMPROW row = rgba.data() + stride * info.output_scanline;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
  }
  const bool complete = info.output_scanline == info.output_height && !errors.warned;
  if (complete) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return complete && !errors.warned;
}

}  // namespace

// The parameters are 64-bit so that the product of two 32-bit sides cannot wrap. Both limits
// matter: with a side limit of 4096 and a pixel limit of 8000000, 4000 by 3000 passes the first
// and fails the second.
bool LinuxImageCodec::withinLimits(std::uint64_t width, std::uint64_t height) const {
  return width > 0 && height > 0 && width <= limits_.maxDimension &&
         height <= limits_.maxDimension && width * height <= limits_.maxPixels;
}

ImagePtr LinuxImageCodec::decode(const std::vector<std::uint8_t>& data) const {
  if (isPNG(data)) return decodePNG(data);
  if (isJPEG(data)) return decodeJPEG(data);
  return nullptr;
}

ImagePtr LinuxImageCodec::decodePNG(const std::vector<std::uint8_t>& data) const {
  png_image image;
  // libpng needs the version set and its opaque pointer null before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    png_image_free(&image);
    return nullptr;
  }
  if (!withinLimits(image.width, image.height)) {
    png_image_free(&image);
    return nullptr;
  }
  // Set between the two read steps: it makes libpng convert to 8-bit RGBA, and PNG_IMAGE_SIZE
  // depends on it. A 10 by 20 image needs 800 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  return std::make_shared<const Image>(image.width, image.height, std::move(pixels));
}

ImagePtr LinuxImageCodec::decodeJPEG(const std::vector<std::uint8_t>& data) const {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  auto accept = [](const void* self, std::uint64_t w, std::uint64_t h) {
    return static_cast<const LinuxImageCodec*>(self)->withinLimits(w, h);
  };
  if (!decodeJPEGInto(data, rgba, width, height, accept, this)) return nullptr;
  return std::make_shared<const Image>(width, height, std::move(rgba));
}

std::optional<std::vector<std::uint8_t>> LinuxImageCodec::encodePNG(const Image& image) const {
  const std::vector<std::uint8_t> rgba = image.rgba();
  if (image.width() == 0 || image.height() == 0 ||
      rgba.size() != static_cast<std::size_t>(image.width()) * image.height() * 4) {
    return std::nullopt;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width();
  png.height = image.height();
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace wrenfeather::platform
