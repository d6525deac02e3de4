// The window the benchmarks' conversion runs talk to: the two paths, and
// nothing shown; the last message is kept for a failed run's report.
#pragma once

#include <string>
#include <utility>

#include "Unit1/run_window.h"

namespace brindlecast::bench {

class TQuietWindow final : public TRunWindow {
public:
    TQuietWindow(std::string input, std::string output) : input_(std::move(input)), output_(std::move(output)) {}
    std::string InputPath() const override { return input_; }
    std::string OutputPath() const override { return output_; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void SetControlEnabled(TControl, bool) override {}
    void ShowMessage(const std::string& text, TMessageIcon) override { last_message = text; }
    std::string last_message;

private:
    std::string input_, output_;
};

}  // namespace brindlecast::bench
