// Services the engine asks of the host: time, clipboard, cursor and logging.
#pragma once

#include <Rml/Types.h>

namespace Rml {

namespace Log {
enum Type { LT_ERROR, LT_WARNING, LT_INFO, LT_DEBUG };
void Message(Type type, const char* format, ...) __attribute__((format(printf, 2, 3)));
} // namespace Log

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    // Seconds since an arbitrary start; the default counts from first use.
    virtual double GetElapsedTime();
    // Return false to keep the message from the standard error stream.
    virtual bool LogMessage(Log::Type type, const String& message);
    virtual void SetMouseCursor(const String& cursor_name) {}
    virtual void SetClipboardText(const String& text);
    virtual void GetClipboardText(String& text);
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height) {}
    virtual void DeactivateKeyboard() {}

private:
    String clipboard_;
};

} // namespace Rml
