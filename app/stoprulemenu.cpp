/*
 * One table pairs each menu entry with a function that builds its stop rule, and serves both to
 * fill the menu and to answer Rule().
 */
#include "app/stoprulemenu.h"

namespace {

// 2 GiB is 2147483648, one past the largest 32-bit int, hence the widening before the shift.
const TValuedChoice<TStopRule (*)()> RuleChoices[] = {
    {{"200MiB", "Após 200 MiB"}, [] { return TStopRule::AfterBytes(TStopRule::DefaultLimitBytes); }},
    {{"2GiB", "Após 2 GiB"}, [] { return TStopRule::AfterBytes(uint64_t(2) << 30); }},
    {{"15s", "Após 15 segundos"}, [] { return TStopRule::AfterSeconds(15); }},
    {{"30s", "Após 30 segundos"}, [] { return TStopRule::AfterSeconds(30); }},
    {{"stable", "Quando estabilizar"}, TStopRule::WhenStable},
};

} // namespace

TStopRuleMenu::TStopRuleMenu(QWidget *Parent)
    : TChoiceMenu(QStringLiteral("Fim do teste"), "test/stopRule", MenuChoices(RuleChoices), Parent)
{
}

TStopRule TStopRuleMenu::Rule() const
{
    // The index fits only because the constructor built the menu from this same table.
    return RuleChoices[ChosenIndex()].Value();
}
