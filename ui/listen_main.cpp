// Entry point of ondravel-listen: builds the listening window and runs the
// event loop until it is closed.
#include <QApplication>
#include <QMainWindow>

#include "ui/decoder.h"
#include "ui/listener.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ondravel-listen"));
  QApplication::setApplicationDisplayName(QStringLiteral("Ondravel Beacon Listener"));
  QGuiApplication::setDesktopFileName(QStringLiteral("ondravel-listen"));
  ondravel::prevent_bus_autolaunch();
  const auto window = ondravel::build_listener();
  window->root->show();
  // A recording named on the command line is read at once.
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) ondravel::open_recording(*window, arguments.at(1));
  return QApplication::exec();
}
