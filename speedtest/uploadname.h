#pragma once

#include <QString>

// The name of a file an upload creates: "quindral-" and 128 random bits in
// 32 hexadecimal digits, then ".bin". Random, so that two connections, two
// tests or two machines uploading to one folder never write over a file,
// ours or anyone's.
QString NewUploadName();
