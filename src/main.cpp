#include "moravel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Moravel window(nullptr);
    window.show();
    return application.exec();
}
