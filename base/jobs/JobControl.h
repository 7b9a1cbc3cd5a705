#pragma once
// How long work on a thread of its own hears that it is no longer wanted and
// tells how far it is.

#include <atomic>

// Where work that ends in a step it cannot take back (the new file of a save
// taking the old one's place) stands towards being given up: open, given up
// (its stop was asked for), or past that point (a stop no longer gives it up).
enum class WorkGate { Open, GivenUp, Committing };

// What the caller of a job may ask of it: a flag that, once set, makes the
// job stop and fail (it is read from the job's thread), and a count the job
// raises from 0 to 1000 as it goes (a decode as it reads its stream). Work
// that ends in a step it cannot take back has a gate besides.
struct JobControl {
    const std::atomic<bool>* stop = nullptr;
    std::atomic<int>* permille = nullptr;
    std::atomic<WorkGate>* gate = nullptr;

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
    // Passes the point after which the work is no longer given up, unless it
    // was given up before: false then, and the work is to leave everything
    // as it was. Once past it, the work goes on to its end whatever stop
    // says, and its caller waits for that end. Without a gate, whether it
    // was not stopped.
    bool passPointOfNoReturn() const
    {
        if (!gate) return !stopped();
        WorkGate open = WorkGate::Open;
        return gate->compare_exchange_strong(open, WorkGate::Committing);
    }
    void setPermille(int value) const
    {
        if (permille) permille->store(value, std::memory_order_relaxed);
    }
};
