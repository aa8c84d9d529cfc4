/*
 * Joins a table of directions to the base menu by position: row 1, "upload", is action 1, so
 * ChosenIndex() finds both value and text.
 */
#include "app/directionmenu.h"

#include <QAction>

namespace {

// The first row is the default; a changed key forgets choices stored under it.
const TValuedChoice<TDirectionChoice> DirectionChoices[] = {
    {{"download", "Download"}, TDirectionChoice::Download},
    {{"upload", "Upload"}, TDirectionChoice::Upload},
    {{"both", "Download e upload"}, TDirectionChoice::Both},
};

} // namespace

TDirectionMenu::TDirectionMenu(QWidget *Parent)
    : TChoiceMenu(QStringLiteral("Direção"), "test/direction", MenuChoices(DirectionChoices), Parent)
{
}

TDirectionChoice TDirectionMenu::Choice() const
{
    return DirectionChoices[ChosenIndex()].Value;
}

QString TDirectionMenu::ChoiceText() const
{
    return Choices().at(ChosenIndex())->text();
}
