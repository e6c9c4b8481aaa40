#pragma once

#include "messagebox.h"

#include <QList>
#include <QString>

#include <functional>

// Answers every message box of the panel at once and records what it said and whether the
// main window was already showing at that moment.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();

    QList<QString> texts;
    QList<bool> windowShown;
    // Runs while the box would be open (the box's own modal moment).
    std::function<void(const QString &)> onShown;

    void clear()
    {
        texts.clear();
        windowShown.clear();
    }
};
