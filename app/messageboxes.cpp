/*
 * Turns the program's message box requests into modal QMessageBox dialogs. InstallMessageBoxes
 * registers a handler that builds the box from a request and translates the button pressed back
 * into a TMsgResult. ShowErrorBox only fills in a request and passes it to ShowMessageBox.
 */
#include "app/messageboxes.h"

#include "platform/messagebox.h"

#include <QMessageBox>
#include <QPointer>

namespace {

QMessageBox::Icon ToQtIcon(TMsgIcon Icon)
{
    switch (Icon) {
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::Question:
        return QMessageBox::Question;
    case TMsgIcon::Warning:
        return QMessageBox::Warning;
    case TMsgIcon::Information:
        break;
    }
    return QMessageBox::Information;
}

TMsgResult ShowQtMessageBox(QWidget *Owner, const TMessageBoxRequest &Request)
{
    QMessageBox Box(ToQtIcon(Request.Icon), Request.Caption, Request.Text, QMessageBox::NoButton, Owner);
    if (Request.Buttons == TMsgButtons::YesNo)
        Box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    else
        Box.setStandardButtons(QMessageBox::Ok);
    // Set before exec() shows the box, because changing the window flags of a visible widget hides
    // it.
    if (Request.StayOnTop)
        Box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    switch (Box.exec()) {
    case QMessageBox::Ok:
        return TMsgResult::Ok;
    case QMessageBox::Yes:
        return TMsgResult::Yes;
    case QMessageBox::No:
        return TMsgResult::No;
    // Any other code from exec() counts as Cancel, so it can't be taken for a Yes.
    default:
        return TMsgResult::Cancel;
    }
}

} // namespace

void InstallMessageBoxes(QWidget *Owner)
{
    // A box asked for after the window is gone still shows, just unowned.
    const QPointer<QWidget> Guarded(Owner);
    SetMessageBoxHandler([Guarded](const TMessageBoxRequest &Request) {
        return ShowQtMessageBox(Guarded.data(), Request);
    });
}

void ShowErrorBox(const QString &Text)
{
    TMessageBoxRequest Box;
    Box.Text = Text;
    Box.Caption = QStringLiteral("Erro");
    Box.Icon = TMsgIcon::Error;
    Box.Buttons = TMsgButtons::Ok;
    ShowMessageBox(Box);
}
