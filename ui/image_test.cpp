// The picture: reading it, finding it, and pixman's Lanczos-3 resampling
// measured against a direct textbook Lanczos-3 written here in doubles.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ui/decoder.h"
#include "ui/image.h"
#include "ui/test_support.h"

using namespace ondravel;

namespace {

// ---- Reference: Lanczos-3, centre-aligned, edges padded, kernel widened by
// the scale when shrinking, weights normalised, no rounding until the end.

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (std::abs(x) >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The weights that take a line of `n` samples to `length`, the same for
// every row or column of a picture: worked out once, since their sines
// took most of the time of a large picture's reference.
struct line_weights {
  std::vector<int> first;                 // each output's first input, before clamping to the line
  std::vector<std::vector<double>> taps;  // its weights from there on
  std::vector<double> totals;             // their sums
};

line_weights weigh_line(int n, int length) {
  const double scale = static_cast<double>(n) / length;
  const double width = std::max(scale, 1.0);
  line_weights weights{std::vector<int>(length), std::vector<std::vector<double>>(length), std::vector<double>(length)};
  for (int i = 0; i < length; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const int first = static_cast<int>(std::ceil(centre - 3.0 * width));
    const int last = static_cast<int>(std::floor(centre + 3.0 * width));
    weights.first[i] = first;
    double total = 0.0;
    for (int j = first; j <= last; ++j) {
      const double w = lanczos3((j - centre) / width);
      weights.taps[i].push_back(w);
      total += w;
    }
    weights.totals[i] = total;
  }
  return weights;
}

std::vector<double> resample_line(const std::vector<double>& in, const line_weights& weights) {
  const int n = static_cast<int>(in.size());
  std::vector<double> out(weights.first.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    double sum = 0.0;
    int j = weights.first[i];
    for (const double w : weights.taps[i]) sum += w * in[std::clamp(j++, 0, n - 1)];
    out[i] = sum / weights.totals[i];
  }
  return out;
}

// One colour channel as doubles, row-major.
struct plane {
  int width;
  int height;
  std::vector<double> values;
};

plane channel(const QImage& image, int shift) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  plane p{rgb.width(), rgb.height(), {}};
  p.values.reserve(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < p.width; ++x) p.values.push_back((line[x] >> shift) & 0xff);
  }
  return p;
}

double to_grey_level(double value) { return static_cast<double>(std::lround(std::clamp(value, 0.0, 255.0))); }

plane reference_resample(const plane& in, int width, int height, bool eight_bit_between_passes) {
  plane across{width, in.height, std::vector<double>(static_cast<std::size_t>(width) * in.height)};
  const line_weights row_weights = weigh_line(in.width, width);
  const line_weights column_weights = weigh_line(in.height, height);
  for (int y = 0; y < in.height; ++y) {
    auto row = resample_line({in.values.begin() + y * in.width, in.values.begin() + (y + 1) * in.width}, row_weights);
    if (eight_bit_between_passes && width != in.width) std::transform(row.begin(), row.end(), row.begin(), to_grey_level);
    std::copy(row.begin(), row.end(), across.values.begin() + y * width);
  }
  plane out{width, height, std::vector<double>(static_cast<std::size_t>(width) * height)};
  for (int x = 0; x < width; ++x) {
    std::vector<double> column(in.height);
    for (int y = 0; y < in.height; ++y) column[y] = across.values[y * width + x];
    const auto resampled = resample_line(column, column_weights);
    for (int y = 0; y < height; ++y) out.values[y * width + x] = resampled[y];
  }
  return out;
}

struct error_figures {
  int max = 0;
  double mean = 0.0;
  double over_one = 0.0;  // share of samples more than 1 grey level off
};

// Grey-level error of `result` against the reference, over R, G and B.
error_figures compare_with_reference(const QImage& source, const QImage& result, bool eight_bit_between_passes) {
  error_figures figures;
  long long total = 0;
  long long count = 0;
  long long over_one = 0;
  for (int shift : {16, 8, 0}) {
    const plane expected = reference_resample(channel(source, shift), result.width(), result.height(), eight_bit_between_passes);
    const plane got = channel(result, shift);
    for (std::size_t i = 0; i < got.values.size(); ++i) {
      const int want = static_cast<int>(to_grey_level(expected.values[i]));
      const int error = std::abs(want - static_cast<int>(got.values[i]));
      figures.max = std::max(figures.max, error);
      total += error;
      over_one += error > 1 ? 1 : 0;
      ++count;
    }
  }
  figures.mean = static_cast<double>(total) / count;
  figures.over_one = static_cast<double>(over_one) / count;
  return figures;
}

// Smooth shading, soft-edged shapes and a little grain, like a photograph.
QImage photo_like(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  unsigned state = 12345u;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      const double blob = std::exp(-((u - 0.35) * (u - 0.35) + (v - 0.55) * (v - 0.55)) / 0.02);
      // A soft edge about three pixels wide along a diagonal.
      const double edge = 1.0 / (1.0 + std::exp(-((x - 0.7 * width) + 0.4 * (y - 0.5 * height)) / 1.5));
      state = state * 1664525u + 1013904223u;
      const double grain = static_cast<double>(state >> 28) - 7.5;
      const auto level = [&](double value) { return std::clamp(static_cast<int>(std::lround(value)), 0, 255); };
      line[x] = qRgb(level(110 + 70 * std::sin(6.0 * u + 2.0 * v) + 60 * blob + 40 * edge + grain),
                     level(90 + 50 * std::cos(4.0 * v - 3.0 * u) + 30 * blob - 35 * edge + grain),
                     level(140 + 60 * std::sin(5.0 * v) - 50 * blob + 20 * edge + grain));
    }
  }
  return image;
}

QImage checkerboard(int width, int height, int square) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixel(x, y, ((x / square + y / square) % 2) != 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
  }
  return image;
}

}  // namespace

class image_test : public QObject {
  Q_OBJECT

 private slots:
  // Two reference figures: against exact arithmetic throughout, and against
  // the same arithmetic stored in 8 bits between the two passes as the
  // program does. The second isolates pixman's filtering; the first also
  // shows what the 8-bit intermediate costs. With two passes a 1-level
  // difference after the first can grow to 2 through the second's lobes.
  void resampling_matches_the_reference_data() {
    QTest::addColumn<QImage>("source");
    QTest::addColumn<int>("exact_max");
    QTest::addColumn<double>("exact_mean");
    QTest::addColumn<int>("stepwise_max");
    QTest::addColumn<double>("stepwise_mean");
    QTest::newRow("shrink both, 640x480") << photo_like(640, 480) << 1 << 0.25 << 1 << 0.02;
    QTest::newRow("shrink both, 1000x701") << photo_like(1000, 701) << 1 << 0.25 << 1 << 0.02;
    QTest::newRow("enlarge both, 120x90") << photo_like(120, 90) << 2 << 0.3 << 2 << 0.05;
    QTest::newRow("enlarge width, shrink height, 97x413") << photo_like(97, 413) << 2 << 0.3 << 2 << 0.05;
    QTest::newRow("enlarge width only, 120x300") << photo_like(120, 300) << 1 << 0.03 << 1 << 0.03;
    QTest::newRow("enlarge height only, 300x90") << photo_like(300, 90) << 1 << 0.03 << 1 << 0.03;
    QTest::newRow("shrink height only, 300x500") << photo_like(300, 500) << 1 << 0.02 << 1 << 0.02;
    QTest::newRow("shrink width only, 800x300") << photo_like(800, 300) << 1 << 0.02 << 1 << 0.02;
    // Hard black/white edges ring below 0 and above 255: clipped, never
    // wrapped round.
    QTest::newRow("sharp squares, shrink height only") << checkerboard(300, 480, 7) << 1 << 0.1 << 1 << 0.1;
    // Thin bright strokes on black: the first pass's ringing is clipped to
    // 0..255 before the second, which exact arithmetic does not do.
    QTest::newRow("the window's picture") << testing_picture() << 8 << 0.15 << 2 << 0.03;
  }
  void resampling_matches_the_reference() {
    QFETCH(QImage, source);
    QFETCH(int, exact_max);
    QFETCH(double, exact_mean);
    QFETCH(int, stepwise_max);
    QFETCH(double, stepwise_mean);
    const QImage result = resample_lanczos3(source, QSize(300, 300));
    QCOMPARE(result.size(), QSize(300, 300));
    QCOMPARE(result.format(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < result.height(); ++y) {
      for (int x = 0; x < result.width(); ++x) QCOMPARE(qAlpha(result.pixel(x, y)), 255);
    }
    const error_figures exact = compare_with_reference(source, result, false);
    const error_figures stepwise = compare_with_reference(source, result, true);
    qInfo("%dx%d -> 300x300, grey levels: exact reference max %d mean %.4f (%.3f%% over 1); "
          "8-bit between passes max %d mean %.4f",
          source.width(), source.height(), exact.max, exact.mean, 100.0 * exact.over_one, stepwise.max,
          stepwise.mean);
    QVERIFY(exact.max <= exact_max);
    QVERIFY(exact.mean <= exact_mean);
    QVERIFY(stepwise.max <= stepwise_max);
    QVERIFY(stepwise.mean <= stepwise_mean);
  }

  void flat_colour_stays_exact() {
    for (const QSize size : {QSize(640, 480), QSize(50, 70), QSize(300, 900)}) {
      QImage flat(size, QImage::Format_RGB32);
      flat.fill(qRgb(12, 200, 77));
      const QImage result = resample_lanczos3(flat, QSize(300, 300));
      for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 300; ++x) QCOMPARE(result.pixel(x, y), qRgb(12, 200, 77));
      }
    }
  }

  void same_size_keeps_the_pixels() {
    const QImage source = photo_like(300, 300);
    QCOMPARE(resample_lanczos3(source, QSize(300, 300)), source.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }

  void reading_the_window_picture() {
    const QImage picture = read_picture(testing::built_picture_path(), QSize(300, 300));
    QCOMPARE(picture.size(), QSize(480, 480));
    QCOMPARE(picture, QImage(testing::built_picture_path(), "jpeg"));
  }

  // A JPEG much larger than the picture is decoded at a power-of-two
  // fraction of its size that divides it exactly and stays at least twice
  // the target; anything else is read whole.
  void large_jpegs_are_decoded_at_a_reduced_scale_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("read");
    QTest::newRow("1/4") << QSize(2400, 2400) << QSize(300, 300) << QSize(600, 600);
    QTest::newRow("1/8") << QSize(4800, 4800) << QSize(300, 300) << QSize(600, 600);
    QTest::newRow("1/2, limited by the short side") << QSize(2400, 1600) << QSize(300, 300) << QSize(1200, 800);
    QTest::newRow("scale 2 wants twice the pixels") << QSize(2400, 2400) << QSize(600, 600) << QSize(1200, 1200);
    QTest::newRow("sides not divisible: read whole") << QSize(1201, 1201) << QSize(300, 300) << QSize(1201, 1201);
    QTest::newRow("small: read whole") << QSize(1000, 1000) << QSize(300, 300) << QSize(1000, 1000);
  }
  void large_jpegs_are_decoded_at_a_reduced_scale() {
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(QSize, read);
    QTemporaryDir dir;
    const QString path = dir.filePath("oi.jpeg");
    QVERIFY(photo_like(source.width(), source.height()).save(path, "JPEG", 90));
    QCOMPARE(read_picture(path, target).size(), read);
  }

  // With Qt's image size limit at 16 MB, a 2400x2400 picture (22 MB when
  // decoded whole) still loads, and looks like the picture read whole.
  void reduced_decoding_keeps_large_pictures_under_the_size_limit() {
    QTemporaryDir dir;
    const QString path = dir.filePath("oi.jpeg");
    const QImage source = photo_like(2400, 2400);
    QVERIFY(source.save(path, "JPEG", 95));
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(16);
    const QImage whole = QImageReader(path).read();
    const QPixmap shown = load_picture(path, 300, 1.0);
    QImageReader::setAllocationLimit(limit);
    QVERIFY2(whole.isNull(), "read whole, the picture should be over the limit");
    QCOMPARE(shown.size(), QSize(300, 300));
    const error_figures error =
        compare_with_reference(QImage(path), shown.toImage().convertToFormat(QImage::Format_RGB32), false);
    QVERIFY2(error.mean < 2.0, qPrintable(QString::number(error.mean)));
  }

  // The picture is found by its content, whatever its name says.
  void a_png_named_jpeg_loads() {
    QTemporaryDir dir;
    const QString path = dir.filePath("oi.jpeg");
    const QImage source = photo_like(400, 400);
    QVERIFY(source.save(path, "PNG"));
    QCOMPARE(read_picture(path, QSize(300, 300)), source.convertToFormat(read_picture(path, QSize(300, 300)).format()));
  }

  // On a scaled screen the picture has as many device pixels as the screen
  // shows, resampled once from the source, and stays 300x300 logical pixels.
  void picture_is_sharp_at_every_scale_data() {
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<int>("device_side");
    QTest::newRow("1") << 1.0 << 300;
    QTest::newRow("1.25") << 1.25 << 375;
    QTest::newRow("1.5") << 1.5 << 450;
    QTest::newRow("2") << 2.0 << 600;
  }
  void picture_is_sharp_at_every_scale() {
    QFETCH(qreal, scale);
    QFETCH(int, device_side);
    const QString path = testing::built_picture_path();
    const QPixmap picture = load_picture(path, 300, scale);
    QCOMPARE(picture.devicePixelRatio(), scale);
    QCOMPARE(picture.size(), QSize(device_side, device_side));
    QCOMPARE(picture.deviceIndependentSize(), QSizeF(300, 300));
    QImage expected = resample_lanczos3(QImage(path, "jpeg"), QSize(device_side, device_side));
    expected.setDevicePixelRatio(scale);
    QCOMPARE(picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
  }

  void unreadable_pictures_are_reported_with_path_and_reason_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << false << "File not found";
    QTest::newRow("not a picture") << QByteArray("just some text\n") << true << "Unsupported image format";
    QTest::newRow("empty file") << QByteArray() << true << "Unsupported image format";
    QTest::newRow("a cut-off JPEG") << cut_off_jpeg() << true << "Unable to read image data";
  }
  void unreadable_pictures_are_reported_with_path_and_reason() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("oi.jpeg");
    if (exists) QVERIFY(testing::write_file(path, contents));
    try {
      read_picture(path, QSize(300, 300));
      QFAIL("no picture_error");
    } catch (const picture_error& error) {
      QCOMPARE(QString::fromStdString(error.what()),
               QStringLiteral("Cannot read the picture \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
    }
  }

  void image_path_in_the_build_tree_and_in_an_install_data() {
    QTest::addColumn<QString>("executable_dir");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("expected");
    QTest::newRow("build tree: beside the program") << "build/ui" << QStringList{"build/ui"} << "build/ui/oi.jpeg";
    QTest::newRow("installed") << "usr/bin" << QStringList{"usr/bin", "usr/share/ondravel-cw-decoder"}
                               << "usr/share/ondravel-cw-decoder/oi.jpeg";
    QTest::newRow("installed, moved elsewhere") << "opt/moved/bin"
                                                << QStringList{"opt/moved/bin", "opt/moved/share/ondravel-cw-decoder"}
                                                << "opt/moved/share/ondravel-cw-decoder/oi.jpeg";
    QTest::newRow("another program's share is not ours") << "usr/bin" << QStringList{"usr/bin", "usr/share/other"}
                                                         << "usr/bin/oi.jpeg";
  }
  void image_path_in_the_build_tree_and_in_an_install() {
    QFETCH(QString, executable_dir);
    QFETCH(QStringList, directories);
    QFETCH(QString, expected);
    QTemporaryDir root_dir;
    for (const QString& directory : directories) QVERIFY(QDir(root_dir.path()).mkpath(directory));
    QCOMPARE(get_image_path("oi.jpeg", root_dir.filePath(executable_dir)), root_dir.filePath(expected));
  }

  // The build places the picture beside the program, where it looks.
  void built_program_finds_its_picture() {
    QVERIFY(QFileInfo(testing::built_picture_path()).isFile());
    QCOMPARE(QFileInfo(testing::built_picture_path()).dir(), QFileInfo(ONDRAVEL_PROGRAM).dir());
  }

 private:
  static QImage testing_picture() { return QImage(QStringLiteral(ONDRAVEL_SOURCE_PICTURE), "jpeg"); }

  // The start of a real JPEG, cut before its image data.
  static QByteArray cut_off_jpeg() {
    QFile file(QStringLiteral(ONDRAVEL_SOURCE_PICTURE));
    return file.open(QIODevice::ReadOnly) ? file.read(400) : QByteArray();
  }
};

QTEST_MAIN(image_test)
#include "image_test.moc"
