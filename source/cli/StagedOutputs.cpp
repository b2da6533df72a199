#include "StagedOutputs.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli
{
namespace
{
// One output on its way into place.
struct Entry
{
    enum class State { staged, targetAside, moved, settled };

    std::string temp, target, backup;   // backup: where the previous target went, if there was one
    State state = State::settled;
};

// Every output of the process, for the runs and for the interrupt thread. The
// mutex is held for every change of an entry and of the files it names, so
// the interrupt thread sees each output either before or after a step, never
// in the middle of one. A temporary is created while the mutex is held, so
// there is no moment at which a file exists that the list does not name.
// Created once and never destroyed: the interrupt thread may use it while the
// program's static objects are being torn down at exit.
struct Journal
{
    std::mutex lock;
    std::vector<Entry> entries;

    static Journal& get()
    {
        static auto* journal = new Journal();
        return *journal;
    }
};

// Puts things back as they were before `e` was staged. Journal lock held.
// Returns whether there was something to undo.
bool undo (Entry& e)
{
    const auto state = e.state;
    e.state = Entry::State::settled;

    switch (state)
    {
        case Entry::State::staged:
            ::unlink (e.temp.c_str());
            return true;

        case Entry::State::targetAside:
            ::rename (e.backup.c_str(), e.target.c_str());
            ::unlink (e.temp.c_str());
            return true;

        case Entry::State::moved:
            // The new output is at the target; the previous file replaces it
            // again in one step, or it is removed when there was none.
            if (! e.backup.empty())
                ::rename (e.backup.c_str(), e.target.c_str());
            else
                ::unlink (e.target.c_str());
            return true;

        case Entry::State::settled:
            break;
    }

    return false;
}

// A hidden name beside `target` that no file has yet.
std::string siblingName (const juce::File& target, const char* kind)
{
    juce::Random random;
    return target.getSiblingFile ("." + target.getFileName() + ".velorin-" + kind + "-"
                                  + juce::String::toHexString (random.nextInt64()).substring (0, 12))
        .getFullPathName()
        .toStdString();
}

// Whether anything is at `path`: a file, a folder or a link, even a broken one.
bool exists (const std::string& path)
{
    struct stat info;
    return ::lstat (path.c_str(), &info) == 0 || errno != ENOENT;
}

bool renameFile (const juce::File& from, const juce::File& to)
{
    return ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

StagedOutputs::StagedOutputs (Move m) : move (m ? std::move (m) : Move (renameFile)) {}

StagedOutputs::~StagedOutputs()
{
    auto& journal = Journal::get();
    const std::lock_guard<std::mutex> guard (journal.lock);

    for (auto i = entries.rbegin(); i != entries.rend(); ++i)
        undo (journal.entries[(size_t) *i]);
}

juce::File StagedOutputs::stage (const juce::File& target)
{
    auto& journal = Journal::get();
    const std::lock_guard<std::mutex> guard (journal.lock);

    for (int attempt = 0; attempt < 10; ++attempt)
    {
        Entry e;
        e.target = target.getFullPathName().toStdString();
        e.temp = siblingName (target, "new");

        // O_EXCL: never an existing file, whatever name came up.
        const int fd = ::open (e.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;

            return {};
        }

        ::close (fd);
        e.state = Entry::State::staged;
        entries.push_back ((int) journal.entries.size());
        journal.entries.push_back (std::move (e));
        return juce::File (juce::String (journal.entries.back().temp));
    }

    return {};
}

juce::File StagedOutputs::commit()
{
    auto& journal = Journal::get();
    const std::lock_guard<std::mutex> guard (journal.lock);

    const auto rollBack = [&] (const Entry& failed) {
        const auto target = juce::File (juce::String (failed.target));

        for (auto i = entries.rbegin(); i != entries.rend(); ++i)
            undo (journal.entries[(size_t) *i]);

        entries.clear();
        return target;
    };

    for (int index : entries)
    {
        auto& e = journal.entries[(size_t) index];
        const juce::File target (juce::String (e.target)), temp (juce::String (e.temp));

        if (exists (e.target))
        {
            e.backup = siblingName (target, "old");

            if (exists (e.backup) || ! move (target, juce::File (juce::String (e.backup))))
            {
                e.backup.clear();
                return rollBack (e);
            }

            e.state = Entry::State::targetAside;
        }

        if (! move (temp, target))
            return rollBack (e);

        e.state = Entry::State::moved;
    }

    // Every output is in place: the previous files can go.
    for (int index : entries)
    {
        auto& e = journal.entries[(size_t) index];

        if (! e.backup.empty())
            ::unlink (e.backup.c_str());

        e.state = Entry::State::settled;
    }

    entries.clear();
    return {};
}

void installInterruptCleanup()
{
    static std::atomic<bool> installed { false };

    if (installed.exchange (true))
        return;

    // Blocked here, in the only thread so far, and so in every thread started
    // later: the signals are taken by sigwait in the thread below and by no
    // handler, so the cleanup is ordinary code and may take the journal's lock.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGHUP);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    std::thread ([signals] {
        int signal = 0;

        while (sigwait (&signals, &signal) != 0)
            ;

        auto& journal = Journal::get();
        journal.lock.lock();   // kept: nothing is staged or moved after this
        bool undone = false;

        for (auto i = journal.entries.rbegin(); i != journal.entries.rend(); ++i)
            undone = undo (*i) || undone;

        const char* message = undone ? "\nvelorin: interrupted; no file was written or replaced\n" : "\nvelorin: interrupted\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, std::char_traits<char>::length (message));

        // Ends the process by the signal itself, so that a shell or script
        // sees an interrupted program.
        std::signal (signal, SIG_DFL);
        sigset_t one;
        sigemptyset (&one);
        sigaddset (&one, signal);
        pthread_sigmask (SIG_UNBLOCK, &one, nullptr);
        std::raise (signal);
        ::_exit (128 + signal);
    }).detach();
}
} // namespace Cli
