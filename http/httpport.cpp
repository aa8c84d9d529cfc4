/*
 * Takes the port the URL names, else 443 for https and 80 for any other scheme.
 */
#include "http/httpport.h"

int HttpPortOf(const QUrl &Url)
{
    return Url.port(Url.scheme() == QLatin1String("https") ? HttpSecurePort : HttpPlainPort);
}
