/*
 * Turns the outcome of the directory fetch into at most one message box. A failure is shown first
 * and ends the matter, so a new version is offered only after a fetch that did not fail.
 */
#include "app/directorynotice.h"

#include "app/openurl.h"
#include "directory/directoryoutcome.h"
#include "platform/messagebox.h"

void ShowDirectoryOutcome(const TDirectoryOutcome &Outcome)
{
    TMessageBoxRequest Box;
    Box.Caption = QStringLiteral("Quindral");
    Box.StayOnTop = true;
    if (Outcome.Failed()) {
        Box.Text = Outcome.Failure.Text;
        Box.Icon = TMsgIcon::Error;
        Box.Buttons = TMsgButtons::Ok;
        ShowMessageBox(Box);
        return;
    }
    // Nothing to announce: no box appears.
    if (!Outcome.NewVersionAnnounced())
        return;
    Box.Text = TDirectoryOutcome::NewVersionText()
        + QStringLiteral("\r\nDeseja visitar o site onde pode obter uma nova versão?");
    Box.Icon = TMsgIcon::Question;
    Box.Buttons = TMsgButtons::YesNo;
    if (ShowMessageBox(Box) == TMsgResult::Yes)
        ShellOpen(Outcome.NewVersionUrl);
}
