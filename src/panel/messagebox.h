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

// Takes a box before the hook or the real box: a box it takes (returns true for) is not shown.
// For a caller that is no person and gets the text another way.
using Interceptor = std::function<bool(QWidget *parent, const QString &text)>;
void setInterceptor(Interceptor interceptor);

} // namespace MessageBox
