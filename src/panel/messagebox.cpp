#include "messagebox.h"

#include "texts.h"
#include "windowhints.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>

namespace {

MessageBox::Hook &hook()
{
    static MessageBox::Hook current;
    return current;
}

MessageBox::Interceptor &interceptor()
{
    static MessageBox::Interceptor current;
    return current;
}

} // namespace

namespace MessageBox {

void show(QWidget *parent, const QString &text)
{
    if (interceptor() && interceptor()(parent, text))
        return;
    if (hook()) {
        hook()(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
        QMessageBox::Ok, parent);
    // Some styles decorate dialog buttons with icons; the box shows its text and OK only. The
    // caption is the panel's own, whatever Qt's translations would make of the standard one.
    if (QAbstractButton *ok = box.button(QMessageBox::Ok)) {
        ok->setIcon(QIcon());
        ok->setText(Texts::ok);
    }
    WindowHints::closeWhenDestroyed(&box);
    box.exec();
}

void setInterceptor(Interceptor newInterceptor)
{
    interceptor() = std::move(newInterceptor);
}

void setHook(Hook newHook)
{
    hook() = std::move(newHook);
}

} // namespace MessageBox
