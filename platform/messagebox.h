#pragma once

#include <QString>
#include <functional>

// Modal message boxes owned by the main window, behind a seam: the program
// installs a handler that shows real boxes, tests install one that answers.
enum class TMsgIcon { Error, Question, Information, Warning };
enum class TMsgButtons { Ok, YesNo };
enum class TMsgResult { Ok, Yes, No, Cancel };

struct TMessageBoxRequest
{
    QString Text;
    QString Caption;
    TMsgIcon Icon = TMsgIcon::Information;
    TMsgButtons Buttons = TMsgButtons::Ok;
    bool StayOnTop = false;
};

using TMessageBoxHandler = std::function<TMsgResult(const TMessageBoxRequest &)>;

// Main thread only. Without a handler a box answers Cancel at once.
void SetMessageBoxHandler(TMessageBoxHandler handler);
TMsgResult ShowMessageBox(const TMessageBoxRequest &request);
