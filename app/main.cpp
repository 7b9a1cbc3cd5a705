#include "log/Log.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    Logger log;
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return app.exec();
}
