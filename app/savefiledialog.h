#pragma once

#include <QString>
#include <functional>

class QWidget;

// The "save as" dialog behind a seam, like the message boxes: the program
// asks the user, a test installs a handler that answers with a path.
// An empty path means the user cancelled.
using TSaveFileNameHandler =
    std::function<QString(const QString &Caption, const QString &Suggested, const QString &Filter)>;

void SetSaveFileNameHandler(TSaveFileNameHandler Handler);
QString AskSaveFileName(QWidget *Parent, const QString &Caption, const QString &Suggested, const QString &Filter);
