/*
 * Builds a menu of exclusive actions from a list of choices and ties it to one settings key. The
 * constructor checks the remembered choice, a pick by the user writes its key back, and
 * ChosenIndex() reads the state from the actions themselves.
 */
#include "app/choicemenu.h"

#include <QActionGroup>
#include <QSettings>

namespace {

// Named here: the program sets no organization name.
const char *const SettingsName = "Quindral";

} // namespace

// SettingsKey is kept as a pointer, so its text must outlive the menu. Choices must not be empty,
// since the first one is the fallback.
TChoiceMenu::TChoiceMenu(const QString &Title, const char *SettingsKey, const QList<TChoice> &Choices,
                         QWidget *Parent)
    : QMenu(Title, Parent)
    , m_settingsKey(SettingsKey)
{
    auto *Group = new QActionGroup(this);
    Group->setExclusive(true);
    const QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    const QString Remembered = Settings.value(QLatin1String(m_settingsKey)).toString();
    for (const TChoice &C : Choices) {
        QAction *Choice = addAction(C.Text);
        Choice->setCheckable(true);
        Choice->setData(C.Key);
        Group->addAction(Choice);
        m_choices << Choice;
        if (Remembered == C.Key)
            Choice->setChecked(true);
    }
    if (!Group->checkedAction())
        m_choices.first()->setChecked(true);
    // triggered comes from a user's pick, not from setChecked(), so restoring the choice above
    // writes nothing.
    connect(Group, &QActionGroup::triggered, this, &TChoiceMenu::Remember);
}

int TChoiceMenu::ChosenIndex() const
{
    for (int i = 0; i < m_choices.size(); ++i)
        if (m_choices[i]->isChecked())
            return i;
    return 0;
}

void TChoiceMenu::Remember(QAction *Choice)
{
    QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    Settings.setValue(QLatin1String(m_settingsKey), Choice->data());
}
