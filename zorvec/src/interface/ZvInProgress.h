#ifndef ZORVEC_INTERFACE_ZVINPROGRESS_H
#define ZORVEC_INTERFACE_ZVINPROGRESS_H

#include "core/Progress.h"
#include "zorvec.h"

#include <cstdint>

/** The reporter at the top of an operation's progress chain: turns fractions
 *  into percentages for the host, calls the host at most every 0.1 s (and at
 *  1.0), and turns the host's cancel answer into ZvExCancel. */
class ZvInProgress : public tamrel::utility::IiUI {
public:
    ZvInProgress(ZvProgressCallback callback, bool cancellable, const char* operation);
    ~ZvInProgress() override;
    ZvInProgress(const ZvInProgress&) = delete;
    ZvInProgress& operator=(const ZvInProgress&) = delete;

    void setProgress(float fraction, const std::string& text) override;
    void endCancellable() override;

    /** Back to idle: nothing reported, not cancellable, all stamps now. */
    void reset();

    /** Seconds from a stamp to now; the stamp becomes now. */
    static double elapsedSeconds(std::int64_t& stamp);

    /** Whether cancelling is still possible; an operation that has written
     *  something it cannot roll back clears it. */
    bool cancellable() const { return cancellable_; }
    void setCancellable(bool c) { cancellable_ = c; }
    bool cancelled() const { return cancelled_; }
    float fraction() const { return fraction_; }
    const char* operation() const { return operation_; }
    void setReportOnDestruction(bool r) { reportOnDestruction_ = r; }

    /** Minimum time between two host calls, in nanoseconds. */
    static constexpr std::int64_t reportInterval = 100'000'000;

private:
    ZvProgressCallback callback_;
    int userWord_ = 0;
    float fraction_ = 0.0f;
    bool cancellable_;
    bool cancelled_ = false;
    std::int64_t startTime_;
    std::int64_t lastReport_;
    std::int64_t cancelRequest_;
    std::int64_t lastCallback_;
    const char* operation_;
    bool reportOnDestruction_ = true;
};

#endif
