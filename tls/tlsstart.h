#pragma once

// How a connection's TLS begins, whatever protocol it carries: not at all,
// after a command of the protocol asks for it (FTP's AUTH TLS), or from the
// first byte (ftps://, https://). Each protocol turns it into its own terms.
enum class TTlsStart { None, Explicit, Implicit };
