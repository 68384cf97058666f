#include "ui/image.h"

#include <pixman.h>

#include <QDir>
#include <QImageReader>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace ondravel {

namespace {

// The largest of 8, 4 and 2 that divides both sides of a `source` image and
// leaves it at least twice `target` either way; 1 when none does.
int find_jpeg_reduction(QSize source, QSize target) {
  for (int reduction : {8, 4, 2}) {
    if (source.width() % reduction == 0 && source.height() % reduction == 0 &&
        source.width() / reduction >= 2 * target.width() && source.height() / reduction >= 2 * target.height()) {
      return reduction;
    }
  }
  return 1;
}

}  // namespace

QImage read_picture(const QString& path, QSize target) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  const QSize source = reader.size();
  if (reader.format() == "jpeg" && source.isValid()) {
    const int reduction = find_jpeg_reduction(source, target);
    // With a clip rectangle the JPEG reader scales by powers of two inside
    // the decoder and, asked for exactly that size, resamples nothing itself.
    if (reduction > 1) {
      reader.setClipRect(QRect(QPoint(0, 0), source));
      reader.setScaledSize(source / reduction);
    }
  }
  QImage image = reader.read();
  if (image.isNull()) {
    throw picture_error(QStringLiteral("Cannot read the picture \"%1\": %2.")
                            .arg(QDir::toNativeSeparators(path), reader.errorString())
                            .toStdString());
  }
  return image;
}

namespace {

struct image_unref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using pixman_image = std::unique_ptr<pixman_image_t, image_unref>;

struct params_free {
  void operator()(pixman_fixed_t* params) const { std::free(params); }
};

enum class axis { horizontal, vertical };

pixman_image wrap(QImage& image, pixman_format_code_t format) {
  // pixman only reads the source; the const_cast spares a deep copy.
  auto* bits = reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(image.constBits()));
  pixman_image wrapped(
      pixman_image_create_bits(format, image.width(), image.height(), bits, static_cast<int>(image.bytesPerLine())));
  if (!wrapped) throw std::bad_alloc();
  return wrapped;
}

// Scales `source` (Format_RGB32) along one axis to `length` pixels.
QImage resample_axis(QImage source, axis along, int length) {
  const bool horizontal = along == axis::horizontal;
  const QSize size = horizontal ? QSize(length, source.height()) : QSize(source.width(), length);
  QImage result(size, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) throw std::bad_alloc();

  // Source pixels per destination pixel along the axis that changes.
  const double scale = (horizontal ? source.width() : source.height()) / static_cast<double>(length);
  const pixman_fixed_t changed = pixman_double_to_fixed(scale);
  const pixman_fixed_t kept = pixman_fixed_1;
  // Shrinking widens the Lanczos window to the source footprint of one
  // destination pixel; enlarging interpolates between source pixels.
  const bool shrinking = scale > 1.0;
  const pixman_kernel_t reconstruct = shrinking ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3;
  const pixman_kernel_t sample = shrinking ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE;
  constexpr int subsample_bits = 8;

  int n_values = 0;
  std::unique_ptr<pixman_fixed_t, params_free> params(
      horizontal ? pixman_filter_create_separable_convolution(&n_values, changed, kept, reconstruct,
                                                               PIXMAN_KERNEL_IMPULSE, sample, PIXMAN_KERNEL_BOX,
                                                               subsample_bits, subsample_bits)
                 : pixman_filter_create_separable_convolution(&n_values, kept, changed, PIXMAN_KERNEL_IMPULSE,
                                                               reconstruct, PIXMAN_KERNEL_BOX, sample,
                                                               subsample_bits, subsample_bits));
  if (!params) throw std::bad_alloc();

  pixman_image src = wrap(source, PIXMAN_x8r8g8b8);
  pixman_image dst = wrap(result, PIXMAN_a8r8g8b8);
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, horizontal ? changed : kept, horizontal ? kept : changed);
  pixman_image_set_transform(src.get(), &transform);
  pixman_image_set_filter(src.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), n_values);
  // NONE would fade the border pixels towards transparent.
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0, size.width(),
                           size.height());
  return result;
}

}  // namespace

QPixmap load_picture(const QString& path, int side, qreal device_pixel_ratio) {
  const int device_side = qRound(side * device_pixel_ratio);
  const QSize target(device_side, device_side);
  QPixmap picture = QPixmap::fromImage(resample_lanczos3(read_picture(path, target), target));
  picture.setDevicePixelRatio(device_pixel_ratio);
  return picture;
}

QImage resample_lanczos3(const QImage& source, QSize size) {
  if (source.isNull() || size.isEmpty()) throw std::invalid_argument("resample_lanczos3: empty image or size");
  QImage image = source.convertToFormat(QImage::Format_RGB32);
  // An axis already at its size is skipped, not filtered: pixman 0.42 turns
  // negative filter results into 255 under an identity transform.
  if (image.width() != size.width()) {
    image = resample_axis(image, axis::horizontal, size.width()).convertToFormat(QImage::Format_RGB32);
  }
  if (image.height() != size.height()) image = resample_axis(image, axis::vertical, size.height());
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace ondravel
