/*
 * Shares numbered items among the calling thread and its helpers through one atomic counter, so a
 * quick thread simply takes more of them. A separate counter can make thread starts fail on
 * purpose.
 */
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Negative means no limit; otherwise, the number of starts still allowed.
std::atomic<int> threadsAllowed{-1};

} // namespace

void CheckThreadAllowed() {
    int allowed = threadsAllowed.load();
    while (allowed >= 0) {
        if (allowed == 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        // A failed exchange reloads allowed, and the loop checks again. After
        // RefuseThreadsAfter(2), two calls pass and the third throws.
        if (threadsAllowed.compare_exchange_weak(allowed, allowed - 1)) {
            return;
        }
    }
}

void RefuseThreadsAfter(int count) {
    threadsAllowed.store(count);
}

void ForEachOnThreads(std::size_t count, std::size_t threads,
                      const std::function<void(std::size_t item, std::size_t thread)>& body,
                      const std::function<void()>& between) {
    std::atomic<std::size_t> next{0};
    std::mutex failedLock;
    std::exception_ptr failed;
    const auto run = [&](std::size_t thread) {
        try {
            for (std::size_t item = next++; item < count; item = next++) {
                body(item, thread);
                if (thread == 0 && between) {
                    between();
                }
            }
        } catch (...) {
            // No new items are handed out after a failure, but those already running finish.
            next = count;
            const std::lock_guard lock(failedLock);
            if (!failed) {
                failed = std::current_exception();
            }
        }
    };
    {
        // Leaving this block joins the helpers, which use the locals above, before failed is read.
        std::vector<std::jthread> helpers;
        for (std::size_t thread = 1; thread < threads; ++thread) {
            try {
                helpers.push_back(StartThread([&run, thread] { run(thread); }));
            } catch (const std::system_error&) {
                break; // fewer threads then; the calling one alone would do
            }
        }
        run(0);
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
}

std::size_t ThreadsFor(std::size_t count) {
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    // 7 items give one thread; 40 items on 8 cores give min(8, 10) = 8.
    return count >= 8 ? std::min(cores, count / 4) : 1;
}

void InPartsOnThreads(std::size_t parts, const std::function<void(std::size_t)>& part) {
    ForEachOnThreads(parts, ThreadsFor(parts), [&](std::size_t i, std::size_t) { part(i); });
}
