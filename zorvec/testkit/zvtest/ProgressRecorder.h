#ifndef ZVTEST_PROGRESSRECORDER_H
#define ZVTEST_PROGRESSRECORDER_H

#include "core/Progress.h"

#include <string>
#include <vector>

namespace zvtest {

/** Records every progress report the engine makes; asks for the texts when WantText. */
template <bool WantText>
class BasicProgressRecorder : public tamrel::utility::IiUI {
public:
    void setProgress(float fraction, const std::string& text) override {
        reports.push_back(fraction);
        texts.push_back(text);
    }
    bool wantsText() const override { return WantText; }
    std::vector<float> reports;
    std::vector<std::string> texts;
};

/** A recorder that asks for the progress texts. */
using ProgressRecorder = BasicProgressRecorder<true>;
/** A recorder that leaves the texts unbuilt (IiUI's default). */
using QuietProgressRecorder = BasicProgressRecorder<false>;

/** Throws ZvExCancel at its n-th report. */
class CancelAtReport : public tamrel::utility::IiUI {
public:
    explicit CancelAtReport(int n) : left_(n) {}
    void setProgress(float, const std::string&) override {
        if (--left_ == 0) throw ZvExCancel();
    }

private:
    int left_;
};

} // namespace zvtest

#endif
