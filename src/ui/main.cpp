#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "grid/UEditGrid.h"
#include "ui/GridView.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs("csvrotate: no display to open the window on (DISPLAY is not set).\n"
               "Run it on a desktop, or under a virtual display: xvfb-run -a csvrotate\n",
               stderr);
    return 1;
  }
  QApplication app(argc, argv);
  TEditStringGrid grid;
  const char* sample[3][4] = {{"Name", "Jan", "Feb", "Mar"},
                              {"North", "12", "15", "9"},
                              {"South", "7", "11", "14"}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) grid.SetCells(c, r, sample[r][c]);
  }
  GridView view(grid);
  view.resize(696, 480);
  view.show();
  return app.exec();
}
