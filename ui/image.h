// Reading the window's picture and resampling it with pixman's Lanczos-3
// filter.
#pragma once

#include <QImage>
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

// Reads the JPEG at `path` as stored (EXIF orientation is not applied).
// Throws picture_error.
QImage read_picture(const QString& path);

// Resamples `source` to exactly `size` with a Lanczos-3 filter, one pass per
// axis that changes size; the aspect ratio is not kept. The result is an
// opaque Format_ARGB32_Premultiplied image.
QImage resample_lanczos3(const QImage& source, QSize size);

}  // namespace ondravel
