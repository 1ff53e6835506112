// CFileJobs: one worker thread that writes the outputs' files, job after job
// in the order they were posted, so that the user-interface thread does not
// wait on the file system for them. A job reaches nothing of the program: it
// holds its own copy of the path and the bytes it writes. Its answer (true:
// written) comes back through the future; a job that throws answers false.
//
// The thread starts with the first job and stops when the object goes, after
// the jobs still queued have run. Post and Pending from one thread only.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

class CFileJobs {
public:
    CFileJobs() = default;
    ~CFileJobs();
    CFileJobs(const CFileJobs&) = delete;
    CFileJobs& operator=(const CFileJobs&) = delete;

    std::future<bool> Post(std::function<bool()> job);

#ifdef ORDL_TEST_HOOKS
    // Test-only: called on the worker thread before each job (empty: none),
    // so that a test can hold the writer back; it may be set while jobs run.
    static void SetBeforeJobForTest(std::function<void()> hook);
#endif

private:
    struct Job {
        std::function<bool()> run;
        std::promise<bool> answer;
    };
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Job> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};
