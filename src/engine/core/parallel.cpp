#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv {

int hardware_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

Run all_cores_run() {
    Run run;
    run.threads = hardware_threads();
    return run;
}

namespace {

// One job at a time is handed to a small pool of workers that live as long as the
// process; the calling thread works on the same job and then waits. Nested calls from
// inside a worker run serially, so a kernel may call another kernel freely.
class Pool {
public:
    static Pool& instance() {
        static Pool pool;
        return pool;
    }

    struct Job {
        const std::function<void(int64_t, int64_t)>* body;
        const Run* run;
        int64_t n, grain, blocks;
        std::atomic<int64_t> next{0};
        std::atomic<int64_t> done{0};
        std::atomic<bool> stopped{false};
        int helpers_wanted = 0;
        std::atomic<int> helpers_active{0};
    };

    // Runs blocks until none is left. The thread that started the job lets the face
    // process its events between blocks, so windows stay live and Esc reaches us.
    static void work(Job& job, bool caller) {
        for (;;) {
            if (job.run->cancelled()) job.stopped.store(true, std::memory_order_relaxed);
            if (job.stopped.load(std::memory_order_relaxed)) return;
            int64_t b = job.next.fetch_add(1, std::memory_order_relaxed);
            if (b >= job.blocks) return;
            int64_t begin = b * job.grain;
            int64_t end = std::min(job.n, begin + job.grain);
            (*job.body)(begin, end);
            job.done.fetch_add(1, std::memory_order_acq_rel);
            if (caller && job.run->pump) job.run->pump();
        }
    }

    void run_job(Job& job, int helpers) {
        std::unique_lock lock(m_mutex);
        // Another thread (a second face thread) already uses the pool: run alone.
        if (m_job != nullptr) {
            lock.unlock();
            work(job, true);
            return;
        }
        ensure_workers(helpers);
        job.helpers_wanted = helpers;
        m_job = &job;
        ++m_generation;
        lock.unlock();
        m_wake.notify_all();

        in_pool_job = true;
        work(job, true);
        in_pool_job = false;

        lock.lock();
        m_job = nullptr;  // no new helper joins from here on
        m_idle.wait(lock, [&] { return job.helpers_active.load() == 0; });
    }

    static thread_local bool in_pool_job;

private:
    Pool() = default;
    ~Pool() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads) t.join();
    }

    void ensure_workers(int count) {
        while (static_cast<int>(m_threads.size()) < count)
            m_threads.emplace_back([this] { worker_loop(); });
    }

    void worker_loop() {
        in_pool_job = true;
        uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || (m_job && m_generation != seen); });
            if (m_quit) return;
            seen = m_generation;
            Job* job = m_job;
            if (job->helpers_active.load() >= job->helpers_wanted) continue;
            job->helpers_active.fetch_add(1);
            lock.unlock();
            work(*job, false);
            lock.lock();
            if (job->helpers_active.fetch_sub(1) == 1) m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::vector<std::thread> m_threads;
    Job* m_job = nullptr;
    uint64_t m_generation = 0;
    bool m_quit = false;
};

thread_local bool Pool::in_pool_job = false;

}  // namespace

Status parallel_for(const Run& run, int64_t n, int64_t grain,
                    const std::function<void(int64_t, int64_t)>& body) {
    if (grain < 1) grain = 1;
    const int64_t blocks = block_count(n, grain);
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    const int64_t threads = std::min<int64_t>(std::max(run.threads, 1), blocks);
    if (threads <= 1 || Pool::in_pool_job) {
        for (int64_t b = 0; b < blocks; ++b) {
            if (run.cancelled()) return {Error::cancelled, "cancelled"};
            body(b * grain, std::min(n, (b + 1) * grain));
            if (run.pump && !Pool::in_pool_job) run.pump();
        }
        return Status::success();
    }
    Pool::Job job;
    job.body = &body;
    job.run = &run;
    job.n = n;
    job.grain = grain;
    job.blocks = blocks;
    Pool::instance().run_job(job, static_cast<int>(threads - 1));
    if (job.done.load() < blocks) return {Error::cancelled, "cancelled"};
    return Status::success();
}

}  // namespace kv
