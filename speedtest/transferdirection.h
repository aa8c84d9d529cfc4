#pragma once

// Which way a phase of a test sends its data. Every session reads it when it
// starts.
enum class TTransferDirection {
    Download, // the server sends the file, we count it and throw it away
    Upload,   // we send random bytes to a new file, counting what the server acknowledged
};
