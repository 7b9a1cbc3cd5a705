#ifndef ZVTEST_MEETING_H
#define ZVTEST_MEETING_H

// Threads of a test that must be under way at once meet here: each waits
// until all have come. Should they never all come (work run one after
// another, or by fewer threads than the test expects), each gives up once it
// has waited the hang guard, and the test fails saying what they waited for,
// rather than hang. For the tests' own programs only (the guard is theirs).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace zvtest {

class Meeting {
public:
    Meeting(int count, std::string what) : m_count(count), m_what(std::move(what)) {}
    Meeting(const Meeting&) = delete;
    Meeting& operator=(const Meeting&) = delete;

    /** Waits for all; false (the test failed, and later comers wait no more) when they never came. */
    bool arrive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (++m_arrived >= m_count) {
            m_changed.notify_all();
            return !m_gaveUp;
        }
        if (m_changed.wait_for(lock, std::chrono::seconds(TESSALY_TEST_HANG_GUARD_SECONDS),
                               [this] { return m_arrived >= m_count || m_gaveUp; }))
            return !m_gaveUp;
        m_gaveUp = true;
        m_changed.notify_all();
        ADD_FAILURE() << "Waited " << TESSALY_TEST_HANG_GUARD_SECONDS << " s in vain for " << m_what << ": "
                      << m_arrived << " of " << m_count << " came.";
        return false;
    }

private:
    const int m_count;
    const std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_gaveUp = false;
};

} // namespace zvtest

#endif
