/*
 * Encodes a tightly packed 8-bit RGB buffer as a complete PNG in memory through libpng's
 * simplified API. It first asks for the encoded size, then writes into a buffer of that size.
 */
#include "gamedef/art/png_writer.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace art {

std::vector<uint8_t> encodePngRgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height)
{
    // Three bytes a pixel with no row padding: a 4 by 2 picture needs exactly 24 bytes.
    if (width == 0 || height == 0 || rgb.size() != size_t(width) * 3 * height)
        throw std::invalid_argument("pixel buffer does not match the picture size");

    // libpng's simplified writer: no time stamp or text chunk, so the bytes repeat build to build.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
    png.resize(size);
    return png;
}

}  // namespace art
