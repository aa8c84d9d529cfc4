#pragma once

#include <QString>
#include <cstdint>

// Readers of the fields of a reply line. Each works on a position in a
// zero-terminated text, returns the position after what it read, and keeps an
// absent text (nullptr) absent. Text fields are taken byte for byte
// (one character per byte), as reply lines are.

// The reply code of a line: the run of decimal digits it begins with, in 32
// bits, wrapping; 0 when it does not begin with a digit. Continuation tells
// whether a '-' follows the digits, i.e. whether the reply goes on.
int32_t ReplyCode(const QString &Line, bool *Continuation = nullptr);
bool IsDigitLed(const QString &Line);

// Passes over TAB, LF, CR and space.
const char *SkipBlanks(const char *p);

// Decimal digits after blanks and an optional sign, wrapping in 32 bits; a '-'
// right after the digits negates the value. Returns the position after the digits.
const char *ReadInteger(const char *p, int32_t &Value);
const char *ReadInt64(const char *p, int64_t &Value);

// The characters up to the next space or the end, after blanks and spaces.
const char *ReadWord(const char *p, QString &Text);

// A double-quoted text ("" inside stands for one "); empty when no quote follows
// the blanks, and then the position of that character is returned.
const char *ReadQuoted(const char *p, QString &Text);
