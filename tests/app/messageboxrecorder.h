#pragma once

#include "platform/messagebox.h"

#include <QList>

// Answers every message box of the program with OK while it lives, and keeps
// what each box would have shown.
class TMessageBoxRecorder
{
public:
    TMessageBoxRecorder() { Install(); }
    // Takes the boxes back after a test put a handler of its own.
    void Install()
    {
        SetMessageBoxHandler([this](const TMessageBoxRequest &Request) {
            Boxes << Request;
            return TMsgResult::Ok;
        });
    }
    ~TMessageBoxRecorder() { SetMessageBoxHandler(nullptr); }
    TMessageBoxRecorder(const TMessageBoxRecorder &) = delete;
    TMessageBoxRecorder &operator=(const TMessageBoxRecorder &) = delete;

    QList<TMessageBoxRequest> Boxes;
};
