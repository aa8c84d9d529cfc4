#pragma once

#include <QList>
#include <QMenu>
#include <QString>
#include <cstddef>

class QAction;

// A submenu of exclusive choices whose last pick is remembered for the next
// window (QSettings). The first choice stands when nothing, or something no
// longer offered, was remembered.
class TChoiceMenu : public QMenu
{
    Q_OBJECT

public:
    struct TChoice
    {
        QString Key;  // as remembered
        QString Text; // as shown
    };

    TChoiceMenu(const QString &Title, const char *SettingsKey, const QList<TChoice> &Choices,
                QWidget *Parent = nullptr);

    // The choices, in the menu's order; one of them is checked.
    QList<QAction *> Choices() const { return m_choices; }
    // The place of the checked choice in that order.
    int ChosenIndex() const;

private:
    void Remember(QAction *Choice);

    const char *m_settingsKey;
    QList<QAction *> m_choices;
};

// A choice and what it stands for, as a menu's table holds them.
template <typename T>
struct TValuedChoice
{
    TChoiceMenu::TChoice Choice;
    T Value;
};

// The choices of such a table, in its order.
template <typename T, std::size_t N>
QList<TChoiceMenu::TChoice> MenuChoices(const TValuedChoice<T> (&Table)[N])
{
    QList<TChoiceMenu::TChoice> Choices;
    for (const TValuedChoice<T> &Item : Table)
        Choices << Item.Choice;
    return Choices;
}
