#pragma once

#include <QUrl>

// HTTP's ports for an address that names none (RFC 9110, 4.2.1 and 4.2.2):
// the one place they are written, for the sessions, the probe, the directory
// fetch and the test's scheme table.
inline constexpr int HttpPlainPort = 80;
inline constexpr int HttpSecurePort = 443;

// The port a connection to an http or https URL goes to: the one it names,
// or its scheme's.
int HttpPortOf(const QUrl &Url);
