#include "designer/shell/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <mutex>
#include <thread>

namespace {

struct Reader {
    std::mutex mutex;
    std::thread thread;
    bool started = false;
    // A start that ends before anyone waited (a hand-off to the running instance) still
    // waits here, at exit.
    ~Reader() { Wait(); }
    void Wait() {
        std::lock_guard<std::mutex> lock(mutex);
        if (thread.joinable()) thread.join();
    }
};

Reader& TheReader() {
    static Reader reader;
    return reader;
}

}  // namespace

void StartReadingFontConfiguration() {
    Reader& reader = TheReader();
    std::lock_guard<std::mutex> lock(reader.mutex);
    if (reader.started) return;
    reader.started = true;
    // The application object sets the whole locale from the environment when it is made;
    // setting it first means the configuration is read under the locale it keeps.
    std::setlocale(LC_ALL, "");
    // fontconfig makes its current configuration once, atomically: the font database's own
    // call later finds it made.
    reader.thread = std::thread([] { FcInit(); });
}

void WaitForFontConfiguration() { TheReader().Wait(); }
