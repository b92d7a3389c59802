// convdemo: converts a video and an audio file through the conversion
// library, with progress lines and a live preview of the frames.
#include "wMain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The application owns the window; it lives until the program ends.
  TfrmMain form;
  frmMain = &form;
  form.show();
  return app.exec();
}
