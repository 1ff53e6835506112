#include "exchange/pathway/FileJobs.h"

namespace {
// Set by a test while a writer may be between jobs: read under its own lock.
std::mutex g_beforeJobMutex;
std::function<void()> g_beforeJob;

std::function<void()> BeforeJob() {
    std::lock_guard<std::mutex> lock(g_beforeJobMutex);
    return g_beforeJob;
}
}  // namespace

#ifdef ORDL_TEST_HOOKS
void CFileJobs::SetBeforeJobForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_beforeJobMutex);
    g_beforeJob = std::move(hook);
}
#endif

CFileJobs::~CFileJobs() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_posted.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

std::future<bool> CFileJobs::Post(std::function<bool()> job) {
    Job j{std::move(job), {}};
    std::future<bool> answer = j.answer.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(j));
    }
    if (!m_thread.joinable()) m_thread = std::thread(&CFileJobs::Run, this);
    m_posted.notify_one();
    return answer;
}

void CFileJobs::Run() {
    // The jobs are taken all at once, so that a thread posting many of them
    // and this one meet at the lock once a batch, not once a job.
    std::deque<Job> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_posted.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopped, and every job has run
        batch.swap(m_queue);
        lock.unlock();
        for (Job& job : batch) {
            bool written = false;
            try {
                if (const std::function<void()> before = BeforeJob()) before();
                written = job.run && job.run();
            } catch (...) {
                written = false;
            }
            job.answer.set_value(written);
            job.run = nullptr;  // what it held goes now, not with the batch
        }
        batch.clear();
        lock.lock();
    }
}
