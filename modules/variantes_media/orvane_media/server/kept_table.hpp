#pragma once
// A table of the server's, kept in the order of insertion, behind a short
// lock of its own: a GET reader looks an entry up or copies the table while
// a writer, who holds the server lock, inserts or removes. Each operation
// takes the lock for itself alone, never during other work.

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

template <class Value>
class KeptTable {
public:
    using Entry = std::pair<std::string, Value>;

    std::optional<Value> find(std::string_view id) const
    {
        std::lock_guard guard(lock_);
        auto it = locate(entries_, id);
        return it == entries_.end() ? std::nullopt : std::optional<Value>(it->second);
    }

    std::vector<Entry> copy() const
    {
        std::lock_guard guard(lock_);
        return entries_;
    }

    std::size_t size() const
    {
        std::lock_guard guard(lock_);
        return entries_.size();
    }

    void add(std::string id, Value value)
    {
        std::lock_guard guard(lock_);
        entries_.emplace_back(std::move(id), std::move(value));
    }

    std::optional<Value> remove(std::string_view id)
    {
        std::lock_guard guard(lock_);
        auto it = locate(entries_, id);
        if (it == entries_.end())
            return std::nullopt;
        Value removed = std::move(it->second);
        entries_.erase(it);
        return removed;
    }

    // The oldest entry, taken out of the table; nullopt when it is empty.
    std::optional<Value> remove_oldest()
    {
        std::lock_guard guard(lock_);
        if (entries_.empty())
            return std::nullopt;
        Value removed = std::move(entries_.front().second);
        entries_.erase(entries_.begin());
        return removed;
    }

    void clear()
    {
        std::lock_guard guard(lock_);
        entries_.clear();
    }

private:
    template <class Entries>
    static auto locate(Entries& entries, std::string_view id)
    {
        return std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.first == id; });
    }

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace orvane
