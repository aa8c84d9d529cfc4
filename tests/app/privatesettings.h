#pragma once

#include <QSettings>
#include <QTemporaryDir>

// Keeps a test program's QSettings in a folder of its own for as long as it
// runs. ctest runs window tests side by side, and the file they would share
// under ~/.qttest is cleared and rewritten by each: one test's clear pulled
// another's pinned certificate from under it.
class TPrivateSettings
{
public:
    TPrivateSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_folder.path());
    }
    bool IsValid() const { return m_folder.isValid(); }

private:
    QTemporaryDir m_folder;
};
