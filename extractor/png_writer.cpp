/*
 * Encodes rows of 8-bit gray or 24-bit color pixels into a PNG kept in a string. libpng writes
 * through a callback that appends each chunk to that string. Any libpng error jumps back to the
 * setjmp point, which frees the write structures and returns a failure instead of the image.
 */
#include "extractor/png_writer.h"

#include <png.h>
#include <zlib.h>

namespace ts::extractor {
namespace {

// This is libpng's write callback. Its io pointer is the string passed to png_set_write_fn, so the
// encoded bytes are appended in the order libpng produces them.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Everything lands directly in the string, so a flush has nothing left to push out.
void no_flush(png_structp) {}

}  // namespace

Result<std::string> encode_png(const unsigned char* pixels, int width, int height, int row_stride,
                               PixelLayout layout) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return fail("Codifica PNG non disponibile");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("Codifica PNG non disponibile");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("Codifica PNG dell'anteprima fallita");
  }
  png_set_write_fn(png, &out, append_to_string, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               layout == PixelLayout::Gray8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Rendered pages are large flat areas: a fast level with the Sub filter compresses them nearly
  // as well as the default and several times faster.
  png_set_compression_level(png, 3);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  // Bgr24 rows are swapped into PNG's RGB order as they are written, while Gray8 rows pass through
  // unchanged.
  if (layout == PixelLayout::Bgr24) png_set_bgr(png);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * row_stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace ts::extractor
