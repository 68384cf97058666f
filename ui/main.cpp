// Entry point of ondravel-cw-decoder: builds the decoder window and runs the
// event loop until the window is closed.
#include <QApplication>
#include <QMainWindow>

#include "ui/decoder.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (!ondravel::start_decoder(ondravel::get_image_path(QStringLiteral("oi.jpeg")))) return 1;
  ondravel::root->show();
  const int status = QApplication::exec();
  ondravel::destroy_window();
  return status;
}
