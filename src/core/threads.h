#pragma once

// The engine's long loops over big lists, spread over the cores.

#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

// Throws std::system_error as the system does when it refuses a thread, where the tests have
// asked for that (RefuseThreadsAfter); else nothing.
void CheckThreadAllowed();
// For the tests: so many more threads start, and the system seems to refuse every one after
// them, as under a user's process limit; -1 lets every thread start again.
void RefuseThreadsAfter(int count);

// A thread running f, as std::jthread starts it: throws std::system_error when refused.
template <class F> [[nodiscard]] std::jthread StartThread(F&& f) {
    CheckThreadAllowed();
    return std::jthread(std::forward<F>(f));
}

// Calls body(item, thread) for every item below count on threads numbered below threads, the
// calling one (number 0) among them; it alone calls between() after each of its items, with
// the others going on meanwhile. Every thread is joined before it returns, and the first
// exception is thrown then.
void ForEachOnThreads(std::size_t count, std::size_t threads,
                      const std::function<void(std::size_t item, std::size_t thread)>& body,
                      const std::function<void()>& between = {});

// The threads worth starting for count items of work: one for a few.
[[nodiscard]] std::size_t ThreadsFor(std::size_t count);

// Calls part(i) once for every i below parts, on as many threads as are worth it.
void InPartsOnThreads(std::size_t parts, const std::function<void(std::size_t)>& part);
