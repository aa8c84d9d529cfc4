/*
 * Gets the path from the installed handler if there is one, otherwise from QFileDialog, which also
 * returns an empty string on cancel.
 */
#include "app/savefiledialog.h"

#include <QFileDialog>

namespace {

TSaveFileNameHandler &Handler()
{
    static TSaveFileNameHandler Installed;
    return Installed;
}

} // namespace

void SetSaveFileNameHandler(TSaveFileNameHandler NewHandler)
{
    Handler() = std::move(NewHandler);
}

QString AskSaveFileName(QWidget *Parent, const QString &Caption, const QString &Suggested, const QString &Filter)
{
    if (Handler())
        return Handler()(Caption, Suggested, Filter);
    return QFileDialog::getSaveFileName(Parent, Caption, Suggested, Filter);
}
