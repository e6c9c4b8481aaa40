#include "messagebox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

MessageBox::Hook &hook()
{
    static MessageBox::Hook current;
    return current;
}

} // namespace

namespace MessageBox {

void show(QWidget *parent, const QString &text)
{
    if (hook()) {
        hook()(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

void setHook(Hook newHook)
{
    hook() = std::move(newHook);
}

} // namespace MessageBox
