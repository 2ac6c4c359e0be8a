/*
 * Checks image decoding and PNG encoding with pictures that libjpeg and libpng build in memory, so
 * no sample files are needed. The helpers make flat, gradient and grey pictures. The tests pass
 * them whole, cut short or too large to Image::imageWithData, or straight to LinuxImageCodec where
 * limits have to be set. The last test measures the heap to show that an image made from data
 * holds its encoded bytes and not its pixels.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <malloc.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Image.h"
#include "Platform/Linux/LinuxImageCodec.h"

namespace {

// A JPEG whose rows `fill` writes (row, its index); quality 0 keeps libjpeg's default.
std::vector<std::uint8_t> encodeJPEGRows(
    int width, int height, int components, int quality,
    const std::function<void(std::vector<std::uint8_t>&, JDIMENSION)>& fill) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error handler has to be in place before jpeg_create_compress, which already reports
  // problems through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates the output with malloc and grows it as needed.
  // Ownership passes to this function, hence the std::free below once the bytes are copied.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. The quality comes after,
  // because this call would overwrite it.
  jpeg_set_defaults(&info);
  if (quality > 0) jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
  // jpeg_write_scanlines advances next_scanline, which ends the loop. The one row buffer is
  // reused, so the callback must write every sample it does not want repeated from the row above.
  while (info.next_scanline < info.image_height) {
    fill(row, info.next_scanline);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  // The copy must follow jpeg_finish_compress, which flushes the last bytes and sets the final
  // buffer and size.
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return bytes;
}

// A flat picture at quality 100 loses almost nothing, so a test can compare decoded samples with
// the value it passed in, within a small tolerance.
std::vector<std::uint8_t> encodeJPEG(int width, int height, int components, std::uint8_t value) {
  return encodeJPEGRows(width, height, components, 100,
                        [value](std::vector<std::uint8_t>& row, JDIMENSION) {
                          std::fill(row.begin(), row.end(), value);
                        });
}

// A colour gradient, so that cutting the file short lands inside the scan data.
std::vector<std::uint8_t> encodeGradientJPEG(int width, int height) {
  return encodeJPEGRows(width, height, 3, 0, [width](std::vector<std::uint8_t>& row, JDIMENSION y) {
    for (int x = 0; x < width; ++x) {
      row[x * 3] = static_cast<std::uint8_t>(x * 7);
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 5);
      row[x * 3 + 2] = static_cast<std::uint8_t>((x ^ y) * 3);
    }
  });
}

// Large blocks are mapped separately and appear in hblkhd rather than uordblks. Without adding
// both, a 64 MiB pixel buffer could go unnoticed.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::vector<std::uint8_t> encodeGreyPNG(std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(width * height, 200);
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second one writes. The row
  // stride of 0 tells libpng that the rows are packed.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> bytes(size);
  png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
  bytes.resize(size);
  return bytes;
}

TEST(ImageTest, PNGRoundTripKeepsEveryPixel) {
  std::vector<std::uint8_t> rgba;
  // The 24 bytes run from 0 to 230 in steps of 10 and are all different, so a swapped channel,
  // pixel or row shows. The alpha values vary as well (30, 70, 110 and so on), which would reveal
  // colours scaled by alpha.
  for (int i = 0; i < 3 * 2 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(i * 10));
  const wrenfeather::platform::Image image(3, 2, rgba);
  auto png = image.pngData();
  ASSERT_TRUE(png);
  auto decoded = wrenfeather::platform::Image::imageWithData(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 3u);
  EXPECT_EQ(decoded->height(), 2u);
  EXPECT_EQ(decoded->rgba(), rgba);
}

TEST(ImageTest, GreyPNGAndJPEGsComeOutAsRGBA) {
  auto grey = wrenfeather::platform::Image::imageWithData(encodeGreyPNG(4, 4));
  ASSERT_TRUE(grey);
  // 4 x 4 pixels at four bytes each make 64. The single grey sample is spread over the colour
  // channels, and alpha is filled in as opaque.
  EXPECT_EQ(grey->rgba().size(), 64u);
  EXPECT_EQ(grey->rgba()[0], 200);
  EXPECT_EQ(grey->rgba()[3], 255);

  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    auto jpeg = wrenfeather::platform::Image::imageWithData(encodeJPEG(8, 5, components, 100));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width(), 8u);
    EXPECT_EQ(jpeg->height(), 5u);
    EXPECT_NEAR(jpeg->rgba()[0], 100, 2);
    EXPECT_EQ(jpeg->rgba()[3], 255);
    EXPECT_TRUE(jpeg->pngData().has_value());
  }
}

TEST(ImageTest, OtherBytesAndBrokenDataAreNoImage) {
  auto png = wrenfeather::platform::Image(1, 1, {1, 2, 3, 4}).pngData().value();
  auto jpeg = encodeJPEG(4, 4, 3, 10);
  // Twenty bytes of a PNG are the 8-byte signature, the length and type of the first chunk, and
  // its width without the height. The last entry has a full signature followed by nothing usable,
  // so a signature alone must not count as an image.
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'G', 'I', 'F', '8', '9', 'a'},
      std::vector<std::uint8_t>(png.begin(), png.begin() + 20),  // signature and half a header
      std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 4),
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wrenfeather::platform::Image::imageWithData(cases[i]), nullptr);
  }
  EXPECT_FALSE(wrenfeather::platform::Image(0, 0, {}).pngData().has_value());
  // A 2 x 2 image needs 16 bytes of RGBA. With only three, encoding has to refuse rather than read
  // past the end.
  EXPECT_FALSE(wrenfeather::platform::Image(2, 2, {1, 2, 3}).pngData().has_value());
}

TEST(ImageTest, ImagesBeyondTheLimitsAreRefusedBeforeDecoding) {
  wrenfeather::platform::ImageLimits limits;
  // The limit is inclusive: 5 x 3 is exactly 15 pixels and passes, 4 x 4 is 16 and fails in either
  // format. The 101 x 1 picture exceeds both limits.
  limits.maxPixels = 15;
  limits.maxDimension = 100;
  const wrenfeather::platform::LinuxImageCodec codec(limits);
  EXPECT_TRUE(codec.decode(encodeGreyPNG(5, 3)));
  EXPECT_FALSE(codec.decode(encodeGreyPNG(4, 4)));
  EXPECT_FALSE(codec.decode(encodeJPEG(4, 4, 3, 1)));
  EXPECT_FALSE(codec.decode(encodeGreyPNG(101, 1)));
}

TEST(ImageTest, AJPEGThatEndsEarlyIsNoImage) {
  const std::vector<std::uint8_t> whole = encodeGradientJPEG(256, 128);
  // Decoding the whole file first shows that the refusals below are caused by the cut and not by
  // the picture.
  ASSERT_TRUE(wrenfeather::platform::Image::imageWithData(whole));
  struct Case {
    const char* what;
    std::size_t keep;
  };
  // A JPEG ends with a two-byte marker, so the last case loses no picture data at all. libjpeg by
  // itself only warns about an early end and fills in the rest, so the decoder has to turn that
  // warning into a failure.
  const Case cases[] = {
      {"header and a few bytes of scan data", 700},
      {"half the file", whole.size() / 2},
      {"all but the end marker", whole.size() - 2},
  };
  const wrenfeather::platform::LinuxImageCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the iterator arithmetic below: if the gradient ever compressed to 700 bytes or less,
    // the range would run past the end.
    ASSERT_LT(c.keep, whole.size());
    const std::vector<std::uint8_t> cut(whole.begin(),
                                        whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
    EXPECT_EQ(codec.decode(cut), nullptr);
    EXPECT_EQ(wrenfeather::platform::Image::imageWithData(cut), nullptr);
  }
}

TEST(ImageTest, AnImageMadeFromBytesHoldsTheBytesNotItsPixels) {
  // 4096 x 4096 pixels: 64 MiB decoded, a few kilobytes as PNG.
  const std::vector<std::uint8_t> png = encodeGreyPNG(4096, 4096);
  ASSERT_LT(png.size(), 1024u * 1024u);
  const std::size_t before = heapInUse();
  std::vector<wrenfeather::platform::ImagePtr> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(wrenfeather::platform::Image::imageWithData(png));
    ASSERT_TRUE(held.back());
  }
  const std::size_t after = heapInUse();
  // std::min keeps the unsigned subtraction from wrapping if the heap shrank in the meantime. The
  // bound of 16 MiB is a quarter of one decoded image, so even a single one kept decoded would
  // fail.
  EXPECT_LT(after - std::min(after, before), 16u * 1024u * 1024u)
      << "four held images must not keep 256 MiB of pixels";

  const auto& image = *held.front();
  EXPECT_EQ(image.width(), 4096u);
  EXPECT_EQ(image.height(), 4096u);
  // The original bytes come back unchanged, so asking for PNG data from a PNG costs no decoding
  // and encoding.
  EXPECT_EQ(image.pngData(), png) << "a PNG is cached as it came";
  const std::vector<std::uint8_t> pixels = image.rgba();
  ASSERT_EQ(pixels.size(), 4096u * 4096u * 4u);
  EXPECT_EQ(pixels[0], 200);
  EXPECT_EQ(pixels[3], 255);
}

}  // namespace
