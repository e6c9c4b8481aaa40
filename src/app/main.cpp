#include "qt740control.h"

#include <QApplication>
#include <QFont>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qt740control"));
    QApplication::setApplicationDisplayName(QStringLiteral("QT740Control"));
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    // The window lives for the whole program: a close delivered while a handler runs beneath
    // nested event processing must never destroy it.
    QT740Control window;
    window.show();
    return app.exec();
}
