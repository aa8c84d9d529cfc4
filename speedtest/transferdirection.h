#pragma once

// Which way a test's data goes. Every session reads it when it starts; today
// a test only downloads.
enum class TTransferDirection {
    Download, // the server sends the file, we count it and throw it away
};
