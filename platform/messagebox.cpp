/*
 * Keeps one handler in a function-local static, built on first use, which ShowMessageBox calls
 * directly and whose answer it returns.
 */
#include "platform/messagebox.h"

namespace {

TMessageBoxHandler &currentHandler()
{
    static TMessageBoxHandler handler;
    return handler;
}

} // namespace

void SetMessageBoxHandler(TMessageBoxHandler handler)
{
    currentHandler() = std::move(handler);
}

TMsgResult ShowMessageBox(const TMessageBoxRequest &request)
{
    const TMessageBoxHandler &handler = currentHandler();
    return handler ? handler(request) : TMsgResult::Cancel;
}
