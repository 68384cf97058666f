// The start-up benchmark's baseline: a plain Qt window of the decoder's title
// and size that shows one line of text.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Ondravel CW Decoder V1.0 by QZ7KAM"));
  window.resize(400, 800);
  window.setCentralWidget(new QLabel(QStringLiteral("Ondravel CW Decoder"), &window));
  window.show();
  return QApplication::exec();
}
