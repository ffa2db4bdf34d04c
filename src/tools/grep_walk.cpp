#include "tools/grep_walk.h"

#include "base/mutex.h"

#include "tools/glob_matcher.h"
#include "tools/output_limits.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <thread>

namespace vesk {

FolderWalker::FolderWalker(std::string root, std::vector<FolderItem> rootEntries,
                           std::optional<std::string> glob)
    : root_(std::move(root)), glob_(std::move(glob)) {
    globHasSlash_ = glob_ && glob_->find('/') != std::string::npos;
    stack_.push_back({std::string(), std::move(rootEntries), 0});
}

std::string FolderWalker::pathOf(std::string_view relative) const {
    std::string path = root_;
    if (!path.ends_with('/'))
        path += '/';
    path += relative;
    return path;
}

std::optional<FolderWalker::File> FolderWalker::next() {
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        if (frame.next == frame.entries.size()) {
            stack_.pop_back();
            continue;
        }
        const FolderItem& entry = frame.entries[frame.next++];
        std::string relative =
            frame.relative.empty() ? entry.name : frame.relative + "/" + entry.name;
        // Nothing below a skipped folder would be searched, so it is not listed at all.
        if (isSkippedDir(relative))
            continue;
        if (entry.kind == EntryKind::Folder) {
            auto listing = listFolderEntries(pathOf(relative));
            if (listing)
                stack_.push_back({std::move(relative), std::move(listing->entries), 0});
            continue;
        }
        if (entry.kind != EntryKind::File)
            continue;
        if (glob_ && !matchGlob(*glob_, globHasSlash_ ? std::string_view(relative)
                                                      : std::string_view(entry.name)))
            continue;
        std::string path = pathOf(relative);
        return File{std::move(path), std::move(relative)};
    }
    return std::nullopt;
}

unsigned grepWorkerThreads() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1u, 8u);
}

namespace {

FolderSearchEnd searchSequentially(FolderWalker& walker, const GrepMatcher& matcher, uint64_t limit,
                                   const std::function<bool()>& aborted, GrepState& state) {
    SearchBuffer buffer;
    while (auto file = walker.next()) {
        if (aborted && aborted())
            return FolderSearchEnd::Aborted;
        FileSearch search{&matcher, limit - state.matchCount, aborted, nullptr, true};
        FileMatches matches;
        if (searchFile(file->path, file->relative, search, buffer, matches))
            addFileMatches(state, matches, limit);
        if (state.limitReached)
            break;
    }
    return FolderSearchEnd::Finished;
}

// The walk runs on a thread of its own and queues the files; workers take them in queue order,
// and the calling thread takes the finished files from the front of the queue, so match lines
// keep the walk's order however the workers finish.
class ParallelSearch {
public:
    ParallelSearch(FolderWalker& walker, const GrepMatcher& matcher, uint64_t limit)
        : walker_(walker), matcher_(matcher), limit_(limit) {}

    ~ParallelSearch() { stopAll(); }

    // False when no worker or no walker thread could be started (nothing has run then): the
    // system refused a thread, or memory for one ran out.
    bool start(unsigned workers) {
        for (unsigned i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this] { workerLoop(); });
            } catch (const std::exception&) {
                break;
            }
        }
        if (threads_.empty())
            return false;
        try {
            threads_.emplace_back([this] { walkerLoop(); });
        } catch (const std::exception&) {
            stopAll();
            return false;
        }
        return true;
    }

    FolderSearchEnd collect(const std::function<bool()>& aborted, GrepState& state) {
        // The calling thread searches the front file itself when no worker has taken it yet,
        // so it never waits for a file nobody is working on.
        SearchBuffer buffer;
        FileSearch own{&matcher_, limit_,
                       [&] {
                           if (aborted && aborted())
                               stop_.store(true);
                           return stop_.load();
                       },
                       &sizesOnly_, true};
        MutexLock lock(mutex_);
        for (;;) {
            if (queue_.empty() || !queue_.front().done) {
                if (queue_.empty() && walkDone_) {
                    if (walkFailure_) // reported on the calling thread, as if the walk ran there
                        std::rethrow_exception(walkFailure_);
                    return FolderSearchEnd::Finished;
                }
                if (!queue_.empty() && taken_ == front_) {
                    Item& item = queue_.front();
                    ++taken_;
                    lock.unlock();
                    FileMatches matches = searchOne(item.file, own, buffer);
                    lock.lock();
                    item.matches = std::move(matches);
                    item.done = true;
                } else {
                    collectorWaiting_ = true;
                    itemDone_.waitFor(lock, std::chrono::milliseconds(10));
                    collectorWaiting_ = false;
                    if (aborted) {
                        lock.unlock();
                        bool stop = aborted();
                        lock.lock();
                        if (stop)
                            return FolderSearchEnd::Aborted;
                    }
                }
                continue;
            }
            Item item = std::move(queue_.front());
            queue_.pop_front();
            ++front_;
            lock.unlock();
            windowOpen_.notifyOne();
            if (aborted && aborted())
                return FolderSearchEnd::Aborted;
            addFileMatches(state, item.matches, limit_);
            if (state.full)
                sizesOnly_.store(true, std::memory_order_relaxed);
            if (state.limitReached)
                return FolderSearchEnd::Finished;
            lock.lock();
        }
    }

private:
    struct Item {
        FolderWalker::File file;
        FileMatches matches;
        bool done = false;
    };

    // How far the walk may run ahead of the files already taken, so that a search that stops
    // early (limit, abort) has not walked a whole large tree.
    static constexpr size_t kWindow = 1024;

    void walkerLoop() {
        std::exception_ptr failure;
        try {
            while (!stop_.load()) {
                auto file = walker_.next();
                if (!file)
                    break;
                MutexLock lock(mutex_);
                while (!stop_.load() && queue_.size() >= kWindow)
                    windowOpen_.wait(lock);
                if (stop_.load())
                    break;
                queue_.push_back(Item{std::move(*file), {}, false});
                workReady_.notifyOne();
                if (collectorWaiting_ && queue_.size() == 1)
                    itemDone_.notifyOne(); // the calling thread may take this file itself
            }
        } catch (...) {
            failure = std::current_exception();
        }
        {
            MutexLock lock(mutex_);
            walkDone_ = true;
            walkFailure_ = failure;
        }
        workReady_.notifyAll();
        itemDone_.notifyAll();
    }

    void workerLoop() {
        SearchBuffer buffer;
        FileSearch search{&matcher_, limit_,
                          [this] { return stop_.load(std::memory_order_relaxed); }, &sizesOnly_,
                          true};
        for (;;) {
            Item* item = nullptr;
            {
                MutexLock lock(mutex_);
                while (!stop_.load() && taken_ >= front_ + queue_.size() && !walkDone_)
                    workReady_.wait(lock);
                if (stop_.load() || taken_ == front_ + queue_.size())
                    return;
                // References into a deque survive pushes at the back and pops at the front.
                item = &queue_[taken_ - front_];
                ++taken_;
            }
            FileMatches matches = searchOne(item->file, search, buffer);
            bool wake = false;
            {
                MutexLock lock(mutex_);
                item->matches = std::move(matches);
                item->done = true;
                wake = collectorWaiting_ && &queue_.front() == item;
            }
            if (wake)
                itemDone_.notifyOne();
        }
    }

    static FileMatches searchOne(const FolderWalker::File& file, const FileSearch& search,
                                 SearchBuffer& buffer) {
        FileMatches matches;
        try {
            if (!searchFile(file.path, file.relative, search, buffer, matches))
                matches = {};
        } catch (...) {
            // Nothing may leave a worker (memory ran out): the file's lines so far stand, as when
            // a match line cannot be appended.
        }
        return matches;
    }

    void stopAll() {
        {
            MutexLock lock(mutex_);
            stop_.store(true);
        }
        workReady_.notifyAll();
        windowOpen_.notifyAll();
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }

    FolderWalker& walker_;
    const GrepMatcher& matcher_;
    const uint64_t limit_;

    // Guards queue_, front_, taken_ and the flags below them; the only lock here.
    Mutex mutex_;
    CondVar workReady_;  // a file was queued, or the walk ended
    CondVar itemDone_;   // a file was searched, or the walk ended
    CondVar windowOpen_; // the calling thread took a file
    // Files walked and not yet taken by the calling thread.
    std::deque<Item> queue_ GUARDED_BY(mutex_);
    uint64_t front_ GUARDED_BY(mutex_) = 0; // walk index of queue_.front()
    uint64_t taken_ GUARDED_BY(mutex_) = 0; // walk index of the next file for a worker
    bool walkDone_ GUARDED_BY(mutex_) = false;
    // What ended the walk early, if anything.
    std::exception_ptr walkFailure_ GUARDED_BY(mutex_);
    // The calling thread waits for the front file.
    bool collectorWaiting_ GUARDED_BY(mutex_) = false;

    std::atomic<bool> stop_{false};      // the search is over: every thread ends
    std::atomic<bool> sizesOnly_{false}; // the output is full: match lines are only measured
    std::vector<std::thread> threads_;
};

} // namespace

FolderSearchEnd searchFolder(FolderWalker& walker, const GrepMatcher& matcher, uint64_t limit,
                             const std::function<bool()>& aborted, GrepState& state,
                             unsigned threads) {
    if (threads > 1 && !matcher.matchesNothing()) {
        ParallelSearch search(walker, matcher, limit);
        if (search.start(threads))
            return search.collect(aborted, state);
    }
    return searchSequentially(walker, matcher, limit, aborted, state);
}

} // namespace vesk
