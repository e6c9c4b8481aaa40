/*
 * The constructor hooks MessageBox with a lambda that captures this, so the destructor must clear
 * that hook.
 */
#include "messagerecorder.h"

#include <QWidget>

MessageRecorder::MessageRecorder()
{
    MessageBox::setHook([this](QWidget *parent, const QString &text) {
        texts.append(text);
        windowShown.append(parent && parent->window()->isVisible());
        if (onShown)
            onShown(text);
    });
}

MessageRecorder::~MessageRecorder()
{
    MessageBox::setHook({});
}
