// What the conversion run needs from the window that starts it: the two
// paths, the progress bar, the five controls it disables, and message boxes.
// The main window implements it, and so do the command line and the tests.
#pragma once

#include <string>

namespace brindlecast {

enum class TMessageIcon { Information, Error };

// The controls a run disables while it renders, in the order it disables them.
enum class TControl { Button1, Button3, Button4, Edit1, Edit2 };

class TRunWindow {
public:
    virtual ~TRunWindow() = default;

    virtual std::string InputPath() const = 0;   // Edit1's text
    virtual std::string OutputPath() const = 0;  // Edit2's text
    virtual void SetProgressMax(int max) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetControlEnabled(TControl control, bool enabled) = 0;
    // A modal box titled "Brindlecast" with an OK button; returns when it is closed.
    virtual void ShowMessage(const std::string& text, TMessageIcon icon) = 0;
    // True when the user has asked the run to stop (the command line's
    // interrupt signals); the run asks between two passes.
    virtual bool Cancelled() const { return false; }
};

}  // namespace brindlecast
