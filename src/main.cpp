#include "moravel.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The same icon as the menu entry's, for the title bar and the task bar.
    application.setWindowIcon(QIcon(QStringLiteral(":/moravel.png")));
    Moravel window(nullptr);
    window.show();
    return application.exec();
}
