#include "app/stoprulemenu.h"

#include <QActionGroup>
#include <QSettings>

namespace {

const char *const StopRuleKey = "test/stopRule";
// Named here: the program sets no organization name.
const char *const SettingsName = "Quindral";

struct TChoice
{
    const char *Key; // as remembered
    const char *Text;
    TStopRule (*Rule)();
};

const TChoice RuleChoices[] = {
    {"200MiB", "Após 200 MiB", [] { return TStopRule::AfterBytes(TStopRule::DefaultLimitBytes); }},
    {"2GiB", "Após 2 GiB", [] { return TStopRule::AfterBytes(uint64_t(2) << 30); }},
    {"15s", "Após 15 segundos", [] { return TStopRule::AfterSeconds(15); }},
    {"30s", "Após 30 segundos", [] { return TStopRule::AfterSeconds(30); }},
    {"stable", "Quando estabilizar", TStopRule::WhenStable},
};

} // namespace

TStopRuleMenu::TStopRuleMenu(QWidget *Parent)
    : QMenu(QStringLiteral("Fim do teste"), Parent)
{
    auto *Group = new QActionGroup(this);
    Group->setExclusive(true);
    const QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    const QString Remembered = Settings.value(QLatin1String(StopRuleKey)).toString();
    for (const TChoice &C : RuleChoices) {
        QAction *Choice = addAction(QString::fromUtf8(C.Text));
        Choice->setCheckable(true);
        Choice->setData(QLatin1String(C.Key));
        Group->addAction(Choice);
        m_choices << Choice;
        if (Remembered == QLatin1String(C.Key))
            Choice->setChecked(true);
    }
    if (!Group->checkedAction())
        m_choices.first()->setChecked(true); // nothing, or something unknown, remembered
    connect(Group, &QActionGroup::triggered, this, &TStopRuleMenu::Choose);
}

TStopRule TStopRuleMenu::Rule() const
{
    for (int i = 0; i < m_choices.size(); ++i)
        if (m_choices[i]->isChecked())
            return RuleChoices[i].Rule();
    return TStopRule();
}

void TStopRuleMenu::Choose(QAction *Choice)
{
    QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    Settings.setValue(QLatin1String(StopRuleKey), Choice->data());
}
