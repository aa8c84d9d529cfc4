#pragma once

#include <QString>
#include <functional>

// Opens a web address with the desktop's default handler; the outcome is
// ignored. Tests replace the opener to see what would have been opened.
void ShellOpen(const QString &url);

using TUrlOpener = std::function<void(const QString &)>;
void SetUrlOpener(TUrlOpener opener); // an empty opener restores the desktop's
