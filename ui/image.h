// Reading the window's picture and resampling it with pixman's Lanczos-3
// filter.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <stdexcept>

namespace ondravel {

// A picture that is missing or cannot be read as a JPEG. what() names the
// path and the reason, and is the text shown to the user.
class picture_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the picture at `path`, a JPEG or any image format Qt reads, found by
// content, as stored (EXIF orientation is not applied). A JPEG much larger
// than `target` is decoded at 1/2, 1/4 or 1/8 scale, never smaller than
// twice `target`, so a photo straight from a camera neither runs into the
// image size limit nor costs seconds. Throws picture_error.
QImage read_picture(const QString& path, QSize target);

// The window's picture: read, resampled with Lanczos-3 to `side` ×
// `device_pixel_ratio` device pixels, and shown at `side` × `side` logical
// pixels. Throws picture_error.
QPixmap load_picture(const QString& path, int side, qreal device_pixel_ratio);

// Resamples `source` to exactly `size` with a Lanczos-3 filter, one pass per
// axis that changes size; the aspect ratio is not kept. The result is an
// opaque Format_ARGB32_Premultiplied image.
QImage resample_lanczos3(const QImage& source, QSize size);

}  // namespace ondravel
