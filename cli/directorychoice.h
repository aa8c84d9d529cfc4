#pragma once

#include "directory/directoryview.h"

#include <QObject>
#include <QStringList>
#include <random>

// The server directory as the command line takes it: the same worker, the
// same address and rules as the window's, with the list kept here instead of
// in a combo box. Its message boxes become lines on stderr (see TCliRunner).
class TDirectoryChoice : public QObject, public TDirectoryView
{
    Q_OBJECT

public:
    explicit TDirectoryChoice(QObject *Parent = nullptr);

    void Fetch(const QString &DirectoryUrl);

    QStringList Entries;
    int Selected = -1;

    void AddServerEntry(const QString &Entry) override;
    void HideNotice() override;
    int EntryCount() const override;
    void SelectEntry(int Index) override;
    int RandomIndex(int Count) override;

signals:
    // The fetch has ended (its failure box, if any, has been shown).
    void Ended();

private:
    std::mt19937 m_random;
};
