#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every message box of the panel: modal, an OK button alone, no icon, the application's title.
namespace MessageBox {

void show(QWidget *parent, const QString &text);

// Tests answer message boxes through this hook instead of a real box; an empty hook restores
// the real one.
using Hook = std::function<void(QWidget *parent, const QString &text)>;
void setHook(Hook hook);

} // namespace MessageBox
