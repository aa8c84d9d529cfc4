#pragma once

#include "app/directionmenu.h"
#include "app/form1.h"
#include "app/stoprulemenu.h"
#include "platform/tick.h"
#include "scriptedsession.h"

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>

// The main window with scripted connections and no directory fetch.
class TScriptedForm : public TForm1
{
public:
    TScriptedForm() : TForm1(QString())
    {
        Separators = TNumberSeparators();
        Run.SetSessionFactory([this] {
            auto *Session = new TScriptedSession;
            Made << Session;
            return Session;
        });
    }

    QList<QPointer<TScriptedSession>> Made; // every connection, in order

    // Starts a test of Connections to Address, choosing Direction (index in
    // "Direção"), with "Após 15 segundos" and the tick frozen.
    void StartTest(int Direction, const QString &Address = QStringLiteral("ftp://127.0.0.1:2121/pub/f.bin"),
                   int Connections = 2)
    {
        DirectionMenu->Choices()[Direction]->trigger();
        StopRuleMenu->Choices()[2]->trigger();
        SetTickCount(600000, true);
        ComboBox1->setEditText(Address);
        SpinEdit1->setValue(Connections);
        Button1Click();
    }

    // The phase's connections (the last ones made) are moving data.
    bool Transferring() const
    {
        const int Count = Run.Sessions().size();
        if (Count == 0 || Made.size() < Count)
            return false;
        for (int i = Made.size() - Count; i < Made.size(); ++i)
            if (!Made[i] || !Made[i]->Transferring)
                return false;
        return true;
    }

    void Tick(uint32_t AdvanceMs)
    {
        AdvanceTickCount(AdvanceMs);
        Timer1Timer();
    }

    QStringList LogLines() const { return Memo1->toPlainText().split(u'\n', Qt::SkipEmptyParts); }
};
