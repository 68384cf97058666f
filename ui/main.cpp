// Entry point of ondravel-cw-decoder: builds the decoder window and runs the
// event loop until the window is closed.
#include <QApplication>
#include <QMainWindow>

#include "ui/decoder.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ondravel::prevent_bus_autolaunch();
  const auto window = ondravel::start_decoder(ondravel::get_image_path(QStringLiteral("oi.jpeg")));
  if (window == nullptr) return 1;
  window->root->show();
  return QApplication::exec();
}
