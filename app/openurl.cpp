/*
 * Passes an address to the installed opener if there is one, otherwise to the desktop through
 * QDesktopServices.
 */
#include "app/openurl.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

TUrlOpener &currentOpener()
{
    static TUrlOpener opener;
    return opener;
}

} // namespace

void SetUrlOpener(TUrlOpener opener)
{
    currentOpener() = std::move(opener);
}

void ShellOpen(const QString &url)
{
    if (currentOpener()) {
        currentOpener()(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}
